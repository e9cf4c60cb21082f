#include "platform/text.h"

#include <algorithm>
#include <cwctype>
#include <locale>

namespace platform {
namespace {

// Decodes one UTF-8 sequence at `i`; false (and nothing consumed) when it is not valid.
bool decodeOne(std::string_view s, size_t& i, char32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        i += 1;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (i + len > s.size()) {
        return false;
    }
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    i += len;
    return true;
}

void encodeOne(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The Unicode case tables of the C.UTF-8 locale, independent of the process's locale.
const std::ctype<wchar_t>* unicodeCtype() {
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale loc("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(loc);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isAscii(char c) {
    return (static_cast<unsigned char>(c) & 0x80U) == 0;
}

template <bool Upper>
std::string convertCase(std::string_view text) {
    // The ASCII part before the first other byte is converted in place, which is the whole
    // of most texts; the rest character by character.
    std::string out(text.size(), '\0');
    size_t i = 0;
    for (; i < text.size() && isAscii(text[i]); ++i) {
        const char c = text[i];
        if constexpr (Upper) {
            out[i] = asciiUpper(c);
        } else {
            out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    if (i == text.size()) {
        return out;
    }
    out.resize(i);
    const auto* facet = unicodeCtype();
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (Upper && c >= 'a' && c <= 'z') {
                c = static_cast<unsigned char>(c - 'a' + 'A');
            } else if (!Upper && c >= 'A' && c <= 'Z') {
                c = static_cast<unsigned char>(c - 'A' + 'a');
            }
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t cp;
        size_t start = i;
        if (!decodeOne(text, i, cp)) {
            out += text[start];
            i = start + 1;
            continue;
        }
        if (facet) {
            auto w = static_cast<wchar_t>(cp);
            cp = static_cast<char32_t>(Upper ? facet->toupper(w) : facet->tolower(w));
        }
        encodeOne(cp, out);
    }
    return out;
}

}  // namespace

std::string toUpper(std::string_view text) {
    return convertCase<true>(text);
}
std::string toLower(std::string_view text) {
    return convertCase<false>(text);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // ASCII is compared as it stands; from the first other byte on, the rests are converted
    // (an ASCII character converts to one ASCII character, so the prefixes match exactly
    // when their conversions do).
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i < common && isAscii(a[i]) && isAscii(b[i]); ++i) {
        if (asciiUpper(a[i]) != asciiUpper(b[i])) {
            return false;
        }
    }
    if (i == common) {
        return a.size() == b.size();  // a non-empty rest converts to a non-empty text
    }
    return toUpper(a.substr(i)) == toUpper(b.substr(i));
}

bool containsIgnoreCase(std::string_view text, std::string_view part) {
    const bool ascii = std::all_of(text.begin(), text.end(), isAscii) &&
                       std::all_of(part.begin(), part.end(), isAscii);
    if (!ascii) {
        return toUpper(text).find(toUpper(part)) != std::string::npos;
    }
    if (part.size() > text.size()) {
        return false;
    }
    for (size_t at = 0; at + part.size() <= text.size(); ++at) {
        size_t k = 0;
        while (k < part.size() && asciiUpper(text[at + k]) == asciiUpper(part[k])) {
            ++k;
        }
        if (k == part.size()) {
            return true;
        }
    }
    return false;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    char32_t cp;
    while (i < text.size()) {
        if (!decodeOne(text, i, cp)) {
            return false;
        }
    }
    return true;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace platform
