#pragma once
// Text helpers. Texts are UTF-8 in std::string. Upper and lower case conversion is
// this one pair of functions, used wherever texts are compared ignoring case, so both
// sides of a comparison always convert the same way.

#include <string>
#include <string_view>

namespace platform {

// Whole-string case conversion: every character that has an upper (lower) case form in
// Unicode's simple case mapping is converted; bytes that are not valid UTF-8 stay as
// they are. The result of ASCII text is ASCII.
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);

// toUpper(a) == toUpper(b), without converting copies where both are ASCII.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// toUpper(text) contains toUpper(part), likewise.
bool containsIgnoreCase(std::string_view text, std::string_view part);

// Replaces every occurrence of `from` (not empty) in `text`, left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, <= U+10FFFF).
bool isValidUtf8(std::string_view text);

// Text for HTML: & < > " and ' written as character references.
std::string htmlEscape(std::string_view text);

// A URL path segment: every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percentEncode(std::string_view text);
// The value of one hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c);

}  // namespace platform
