// Any page and host through the rewrites: never crashes, and a page without any of the
// texts looked for comes back with nothing but the policy put first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/terms_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string host = split == std::string::npos ? "h" : input.substr(0, split);
    const std::string page = split == std::string::npos ? input : input.substr(split + 1);
    const std::string rewritten = RewriteTermsPage(page, host);
    const bool untouched = page.find("/css/") == std::string::npos && page.find("<body>") == std::string::npos &&
                           page.find("class=\"header\"") == std::string::npos &&
                           page.find("class=\"notice\"") == std::string::npos;
    if (untouched && rewritten != TermsPagePolicy(host) + page) std::abort();
    if (rewritten.size() < page.size()) std::abort();
    return 0;
}
