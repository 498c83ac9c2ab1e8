// Property lists read as the system reads them, XML and binary alike: CoreFoundation on
// macOS (system/property_list_macos.cpp), libplist elsewhere
// (system/property_list_libplist.cpp); the build links the one for its system. Never a
// parser of our own: a bundle's Info.plist is judged as the system that starts it would.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The most bytes of a property list that are read: far beyond any bundle's Info.plist.
inline constexpr size_t PropertyListLimitBytes = 1 << 20;

// The text of the string that key names in the dictionary at the top of the property
// list held in bytes (XML or binary), as UTF-8; nullopt when bytes are no property list
// (more than PropertyListLimitBytes included), its top is no dictionary, or key names
// nothing there or no string. Only reads; safe on any thread.
std::optional<std::string> PropertyListString(std::string_view bytes, const std::string& key);
