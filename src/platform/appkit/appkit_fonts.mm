// Fonts by exact family, size and weight, through the font manager.
#include "platform/appkit/appkit_backend.h"

namespace {

// The font manager's weights: 5 is the regular weight of a family, 9 its bold.
constexpr int regularWeight = 5;
constexpr int boldWeight = 9;

std::vector<std::unique_ptr<PlatformFont>> loadedFonts;

/* Keeps the font until ReleaseFonts; returns its handle. */
FontHandle KeepFont(NSFont* font) {
    loadedFonts.push_back(std::make_unique<PlatformFont>(PlatformFont{[font retain]}));
    return loadedFonts.back().get();
}

}  // namespace

bool FontFamilyExists(std::string_view family) {
    ScopedPool pool;
    // The installed families only, never a substitute.
    return [[[NSFontManager sharedFontManager] availableFontFamilies] containsObject:ToNSString(family)];
}

FontHandle LoadFont(std::string_view family, double points, bool bold) {
    ScopedPool pool;
    NSFont* font = [[NSFontManager sharedFontManager] fontWithFamily:ToNSString(family)
                                                              traits:bold ? NSBoldFontMask : NSUnboldFontMask
                                                              weight:bold ? boldWeight : regularWeight
                                                                size:points];
    // A family without that face: the system's font of the size and weight.
    if (font == nil) font = bold ? [NSFont boldSystemFontOfSize:points] : [NSFont systemFontOfSize:points];
    return KeepFont(font);
}

FontHandle LoadSystemFont(double points) {
    ScopedPool pool;
    return KeepFont([NSFont systemFontOfSize:points]);
}

void ReleaseFonts() {
    for (const auto& font : loadedFonts) [font->font release];
    loadedFonts.clear();
}
