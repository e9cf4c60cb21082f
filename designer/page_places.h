#pragma once
// Values written into a page where a placeholder stands, each escaped for the place it lands
// in: text or an attribute of the markup, a style sheet or style attribute, a script. A value
// that no escaping makes safe there is refused.

#include <string>
#include <string_view>

namespace quendo::pagePlaces {

// Where a position of a page lies, as a browser reads it.
enum class Place {
    Text,               // element content, a comment, a quoted attribute value
    UnquotedAttribute,  // an attribute value without quotes
    Css,                // inside <style>, or a style attribute (then also markup)
    CssAttribute,       // a style attribute's value
    Script,             // inside <script>, or an event attribute (on...)
};

// Every occurrence of `placeholder` in `page` replaced by `value`, escaped for its place.
// `what` names the value in the error ("fontname" of Title). Throws platform::Error 5 when
// the value holds a control character, or anything but plain words where it would land in a
// script.
std::string replaceEscaped(std::string_view page, std::string_view placeholder,
                           std::string_view value, const std::string& what);

// The value as it is written at a place (the same rules as replaceEscaped).
std::string escapeFor(Place place, std::string_view value, const std::string& what);

}  // namespace quendo::pagePlaces
