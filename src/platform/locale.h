// The program's locale, the same for every backend.
#pragma once

// Text locale "en_US.UTF-8" where it exists, else "C.UTF-8"; numbers always "C", so that
// "." is the decimal point whatever the user's settings. Returns the text locale taken.
const char* SetProgramLocale();
