// Property lists through libplist, which reads both of the system's forms.
#include <plist/plist.h>

#include <cstdint>

#include "platform/property_list.h"

std::optional<std::string> PropertyListString(std::string_view bytes, const std::string& key) {
    if (bytes.empty() || bytes.size() > PropertyListLimitBytes) return std::nullopt;
    const auto length = static_cast<uint32_t>(bytes.size());
    plist_t root = nullptr;
    // The two readers by name: their shape is the same in every version of the library,
    // where the one that guesses the form took another argument later.
    if (plist_is_binary(bytes.data(), length) != 0) {
        plist_from_bin(bytes.data(), length, &root);
    } else {
        plist_from_xml(bytes.data(), length, &root);
    }
    if (root == nullptr) return std::nullopt;
    std::optional<std::string> text;
    if (plist_get_node_type(root) == PLIST_DICT) {
        const plist_t value = plist_dict_get_item(root, key.c_str());
        uint64_t size = 0;
        const char* characters = value != nullptr && plist_get_node_type(value) == PLIST_STRING
                                     ? plist_get_string_ptr(value, &size)
                                     : nullptr;
        if (characters != nullptr) text.emplace(characters, static_cast<size_t>(size));
    }
    plist_free(root);
    return text;
}
