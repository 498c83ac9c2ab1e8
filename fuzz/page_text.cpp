// Any page through the text extraction of the web view's stand-in: never crashes, never
// grows the text, leaves no "<" in it, and keeps a text without markup or white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/page_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string page(reinterpret_cast<const char*>(data), size);
    const std::string text = PageText(page);
    if (text.size() > page.size() || text.find('<') != std::string::npos) std::abort();
    if (page.find_first_of("< \t\r\n") == std::string::npos && text != page) std::abort();
    return 0;
}
