/*
 * Passes the arguments to StartInstaller, which ends in RunFlow and never returns.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
    StartInstaller(argc, argv);
}
