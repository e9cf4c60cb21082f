#pragma once
// Locale-independent number conversions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string formatInteger(int64_t value);
// Shortest text that reads back as the same double, "." as decimal point: 9.75, 12, 1e+21.
std::string formatDouble(double value);

// A number as the system reads one from text: optional blanks around it, an optional
// sign, digits with an optional "." fraction and exponent. No value when it is not one.
std::optional<double> parseNumber(std::string_view text);

// A text that is a whole decimal number (the same blanks and sign), read exactly: through a
// double, integers above 2^53 would change and INT64_MAX would overflow. No value for any
// other text, nor for one beyond 64 bits.
std::optional<int64_t> parseInteger(std::string_view text);

// Rounds half to even, as the system's integer conversions do; error 6 outside the range.
int16_t toInt16(double value);
int32_t toInt32(double value);

}  // namespace platform
