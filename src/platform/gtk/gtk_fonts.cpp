// Fonts by family, size and weight; 1 point is drawn as 1 pixel, as on the screens' layout.
#include <pango/pangocairo.h>

#include <string>

#include "platform/gtk/gtk_backend.h"

namespace {

std::vector<std::unique_ptr<PlatformFont>> loadedFonts;

/* The font made from a description; the backend owns it until ReleaseFonts. */
FontHandle KeepFont(PangoFontDescription* description, double points) {
    pango_font_description_set_absolute_size(description, points * PANGO_SCALE);
    loadedFonts.push_back(std::make_unique<PlatformFont>(PlatformFont{description}));
    return loadedFonts.back().get();
}

/* Family names compared the way fontconfig does: without regard to case. */
bool SameFamily(const char* name, std::string_view family) {
    gchar* left = g_utf8_casefold(name, -1);
    gchar* right = g_utf8_casefold(std::string(family).c_str(), -1);
    const bool same = g_strcmp0(left, right) == 0;
    g_free(left);
    g_free(right);
    return same;
}

}  // namespace

bool FontFamilyExists(std::string_view family) {
    PangoFontFamily** families = nullptr;
    int count = 0;
    // The font map lists installed families only, never fontconfig's substitutes.
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) found = SameFamily(pango_font_family_get_name(families[i]), family);
    g_free(families);
    return found;
}

FontHandle LoadFont(std::string_view family, double points, bool bold) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, std::string(family).c_str());
    pango_font_description_set_weight(description, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return KeepFont(description, points);
}

FontHandle LoadSystemFont(double points) {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    PangoFontDescription* system = pango_font_description_from_string(name != nullptr ? name : "Sans");
    g_free(name);
    PangoFontDescription* description = pango_font_description_new();
    const char* family = pango_font_description_get_family(system);
    pango_font_description_set_family(description, family != nullptr ? family : "Sans");
    pango_font_description_free(system);
    pango_font_description_set_weight(description, PANGO_WEIGHT_NORMAL);
    return KeepFont(description, points);
}

void ReleaseFonts() {
    for (const auto& font : loadedFonts) pango_font_description_free(font->description);
    loadedFonts.clear();
}
