/*
 * One check of the interface family decides both fonts, whose handles stay null until
 * LoadScreenFonts has run.
 */
#include "core/fonts.h"

#include "core/settings.h"

FontHandle TitleFont = nullptr;
FontHandle ProgressFont = nullptr;

void LoadScreenFonts() {
    if (FontFamilyExists(InterfaceFontFamily)) {
        TitleFont = LoadFont(InterfaceFontFamily, InterfaceFontPoints, true);
        ProgressFont = LoadFont(InterfaceFontFamily, InterfaceFontPoints, false);
    } else {
        // This call takes no bold flag, so the title differs from the progress text only above.
        TitleFont = LoadSystemFont(InterfaceFontPoints);
        ProgressFont = LoadSystemFont(InterfaceFontPoints);
    }
}
