/*
 * Hands the arguments to StartInstaller, which never returns control to main.
 */
#include "core/startup.h"

int main(int argc, char** argv) {
    StartInstaller(argc, argv);
}
