#include "page_places.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/text.h"

namespace quendo::pagePlaces {

namespace {

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool isLetterOrDigit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool startsWithIgnoringCase(std::string_view text, size_t at, std::string_view word) {
    return text.size() - at >= word.size() &&
           platform::equalsIgnoreCase(text.substr(at, word.size()), word);
}

// Letters, digits, bytes of other scripts (UTF-8 beyond ASCII) and `extra` as they are; any
// other character as a character reference.
std::string markup(std::string_view value, std::string_view extra) {
    std::string out;
    for (unsigned char c : value) {
        if (c >= 0x80 || isLetterOrDigit(c) || extra.find(static_cast<char>(c)) != extra.npos) {
            out += static_cast<char>(c);
        } else {
            out += "&#" + std::to_string(c) + ";";
        }
    }
    return out;
}

// Letters, digits, bytes beyond ASCII, spaces, "_" and "-" as they are; any other character
// as a CSS escape ("\22 "), which no string, comment or rule can end on.
std::string css(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (c >= 0x80 || isLetterOrDigit(c) || c == ' ' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%X ", c);
            out += escape;
        }
    }
    return out;
}

platform::Error refused(const std::string& what, std::string_view why) {
    return platform::Error(platform::err::InvalidCall, "ApplyTemplate",
                           "The value of " + what + " " + std::string(why) +
                               ", so it cannot be written into the page");
}

// Follows a page as a browser's tokenizer does, far enough to tell the place of a position.
class Scanner {
  public:
    explicit Scanner(std::string_view page) : page_(page) {}

    Place place() const {
        switch (state_) {
            case State::Data:
            case State::Comment:
                return Place::Text;
            case State::RawCss:
                return Place::Css;
            case State::RawScript:
                return Place::Script;
            case State::Value:
                if (attribute_ == "style") {
                    return Place::CssAttribute;
                }
                if (attribute_.starts_with("on")) {
                    return Place::Script;
                }
                return quote_ ? Place::Text : Place::UnquotedAttribute;
            default:
                return Place::UnquotedAttribute;  // a name inside a tag, or a value just begun
        }
    }

    // A value was written where the scanner stands.
    void wrote() {
        if (state_ == State::BeforeValue) {
            state_ = State::Value;  // an unquoted value began with it
            quote_ = 0;
        }
    }

    // Takes the characters at `at`; returns how many were taken.
    size_t step(size_t at) {
        const auto c = static_cast<unsigned char>(page_[at]);
        auto next = [&](size_t k) {
            return at + k < page_.size() ? static_cast<unsigned char>(page_[at + k]) : 0;
        };
        switch (state_) {
            case State::Data:
                if (page_.substr(at, 4) == "<!--") {
                    state_ = State::Comment;
                    return 4;
                }
                if (c == '<' && (isLetterOrDigit(next(1)) || (next(1) == '/' && next(2)))) {
                    closing_ = next(1) == '/';
                    tag_.clear();
                    state_ = State::TagName;
                    return closing_ ? 2 : 1;
                }
                return 1;
            case State::Comment:
                if (page_.substr(at, 3) == "-->") {
                    state_ = State::Data;
                    return 3;
                }
                return 1;
            case State::TagName:
                if (isLetterOrDigit(c) || c == '-') {
                    tag_ += static_cast<char>(c | 0x20);
                    return 1;
                }
                state_ = State::AttributeName;
                attribute_.clear();
                afterName_ = true;
                return step(at);
            case State::AttributeName:
                if (c == '>') {
                    endTag();
                } else if (c == '=') {
                    state_ = State::BeforeValue;
                } else if (isSpace(c) || c == '/') {
                    afterName_ = true;
                } else {
                    if (afterName_) {
                        attribute_.clear();
                    }
                    attribute_ += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
                    afterName_ = false;
                }
                return 1;
            case State::BeforeValue:
                if (isSpace(c)) {
                    return 1;
                }
                if (c == '>') {
                    endTag();
                    return 1;
                }
                state_ = State::Value;
                quote_ = c == '"' || c == '\'' ? static_cast<char>(c) : 0;
                return quote_ ? 1 : step(at);
            case State::Value:
                if (quote_ ? c == static_cast<unsigned char>(quote_) : isSpace(c)) {
                    state_ = State::AttributeName;
                    afterName_ = true;
                } else if (!quote_ && c == '>') {
                    endTag();
                }
                return 1;
            case State::RawCss:
            case State::RawScript: {
                // Raw text ends at its closing tag, whatever the style sheet or script holds.
                const std::string_view end = state_ == State::RawCss ? "</style" : "</script";
                if (startsWithIgnoringCase(page_, at, end)) {
                    state_ = State::Data;
                    return 0;  // the closing tag is read as markup
                }
                return 1;
            }
        }
        return 1;
    }

  private:
    enum class State {
        Data,
        Comment,
        TagName,
        AttributeName,
        BeforeValue,
        Value,
        RawCss,
        RawScript
    };

    void endTag() {
        if (!closing_ && tag_ == "style") {
            state_ = State::RawCss;
        } else if (!closing_ && tag_ == "script") {
            state_ = State::RawScript;
        } else {
            state_ = State::Data;
        }
    }

    std::string_view page_;
    State state_ = State::Data;
    std::string tag_;
    bool closing_ = false;
    std::string attribute_;
    bool afterName_ = true;
    char quote_ = 0;
};

}  // namespace

std::string escapeFor(Place place, std::string_view value, const std::string& what) {
    for (unsigned char c : value) {
        if (isControl(c)) {
            throw refused(what, "holds a control character");
        }
    }
    switch (place) {
        case Place::Text:
            return markup(value, " _.,-");
        case Place::UnquotedAttribute:
            return markup(value, "_.,-");
        case Place::Css:
            return css(value);
        case Place::CssAttribute:
            return markup(css(value), "_-");
        case Place::Script:
            for (unsigned char c : value) {
                if (!isLetterOrDigit(c) && c != ' ' && c != '_' && c != '-') {
                    throw refused(what,
                                  "holds more than letters, digits and spaces and would "
                                  "land in a script");
                }
            }
            return std::string(value);
    }
    return {};
}

std::string replaceEscaped(std::string_view page, std::string_view placeholder,
                           std::string_view value, const std::string& what) {
    if (placeholder.empty()) {
        return std::string(page);
    }
    std::string out;
    out.reserve(page.size());
    Scanner scanner(page);
    size_t at = 0;
    while (at < page.size()) {
        if (page.compare(at, placeholder.size(), placeholder) == 0) {
            out += escapeFor(scanner.place(), value, what);
            scanner.wrote();
            at += placeholder.size();
            continue;
        }
        size_t taken = scanner.step(at);
        if (taken == 0) {
            continue;  // the state changed; the same characters are read again
        }
        taken = std::min(taken, page.size() - at);
        out.append(page, at, taken);
        at += taken;
    }
    return out;
}

}  // namespace quendo::pagePlaces
