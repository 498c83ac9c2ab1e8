#include "platform/locale.h"

#include <clocale>
#include <string>

const char* SetProgramLocale() {
    const char* taken = std::setlocale(LC_ALL, "en_US.UTF-8");
    if (taken == nullptr) taken = std::setlocale(LC_ALL, "C.UTF-8");
    // The next setlocale call may free the text setlocale returned: keep a copy.
    static std::string textLocale;
    textLocale = taken != nullptr ? taken : "C";
    std::setlocale(LC_NUMERIC, "C");
    return textLocale.c_str();
}
