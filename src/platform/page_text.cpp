#include "platform/page_text.h"

namespace {

// Elements whose content is not text of the page.
constexpr std::string_view hiddenElements[] = {"head", "style", "script"};

/* Whether text at position holds word, compared without regard to ASCII case. */
bool HasWordAt(std::string_view text, size_t position, std::string_view word) {
    if (text.size() - position < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[position + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

/* Whether the tag that opens at position (its "<") is named name: "<p>" and "<p class=x>"
   are, "<pre>" is not. */
bool IsTagNamed(std::string_view html, size_t position, std::string_view name) {
    const size_t after = position + 1 + name.size();
    if (!HasWordAt(html, position + 1, name) || after >= html.size()) return false;
    const char next = html[after];
    return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' || next == '\r';
}

/* The end of the element that opens at position (just after its closing tag), or the
   end of the text when it is not closed. */
size_t SkipElement(std::string_view html, size_t position, std::string_view name) {
    for (size_t at = html.find("</", position); at != std::string_view::npos; at = html.find("</", at + 2)) {
        if (IsTagNamed(html, at + 1, name)) {
            const size_t close = html.find('>', at);
            return close == std::string_view::npos ? html.size() : close + 1;
        }
    }
    return html.size();
}

}  // namespace

std::string PageText(std::string_view html) {
    std::string text;
    size_t position = 0;
    while (position < html.size()) {
        const char c = html[position];
        if (c != '<') {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (!space) text += c;
            else if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += ' ';
            ++position;
            continue;
        }
        const size_t close = html.find('>', position);
        if (close == std::string_view::npos) break;
        bool hidden = false;
        for (std::string_view name : hiddenElements) {
            if (IsTagNamed(html, position, name)) {
                position = SkipElement(html, close + 1, name);
                hidden = true;
                break;
            }
        }
        if (hidden) continue;
        for (std::string_view block : {"p", "/p", "br", "div", "/div", "h1", "h2", "h3", "li", "tr"}) {
            if (IsTagNamed(html, position, block)) {
                if (!text.empty() && text.back() != '\n') text += '\n';
                break;
            }
        }
        position = close + 1;
    }
    return text;
}
