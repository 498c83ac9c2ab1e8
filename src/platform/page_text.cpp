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

/* The name of the element whose tag opens at position ("div" for "<div class=x>"), in
   lower case; empty for a closing tag, a comment or a declaration. */
std::string TagName(std::string_view html, size_t position) {
    std::string name;
    for (size_t at = position + 1; at < html.size(); ++at) {
        char c = html[at];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) break;
        name += c;
    }
    return name;
}

/* Whether the opening tag from position to close hides its element from view: a style
   attribute holding "display:none" (as the terms page's rewriting hides its header). */
bool HidesItself(std::string_view html, size_t position, size_t close) {
    std::string tag;
    for (char c : html.substr(position, close - position)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') tag += c;
    }
    for (size_t at = 0; at < tag.size(); ++at) {
        if (HasWordAt(tag, at, "display:none")) return true;
    }
    return false;
}

/* The end of the element named name that opens at position (just after the closing tag
   that matches it, elements of the same name inside it counted), or the end of the text
   when it is not closed. */
size_t SkipNestedElement(std::string_view html, size_t position, std::string_view name) {
    int depth = 0;
    for (size_t at = html.find('<', position); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const bool closing = at + 1 < html.size() && html[at + 1] == '/';
        if (!IsTagNamed(html, closing ? at + 1 : at, name)) continue;
        const size_t close = html.find('>', at);
        if (close == std::string_view::npos) break;
        const bool empty = html[close - 1] == '/';
        if (closing) --depth;
        else if (!empty) ++depth;
        if (depth == 0) return close + 1;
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
        const std::string name = TagName(html, position);
        if (!name.empty() && HidesItself(html, position, close)) {
            position = SkipNestedElement(html, position, name);
            continue;
        }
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
