#include "platform/locale.h"

#include <clocale>

const char* SetProgramLocale() {
    const char* taken = std::setlocale(LC_ALL, "en_US.UTF-8");
    if (taken == nullptr) taken = std::setlocale(LC_ALL, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
    return taken != nullptr ? taken : "C";
}
