#include "platform/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/errors.h"

namespace platform {

std::string formatInteger(int64_t value) {
    return std::to_string(value);
}

std::string formatDouble(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {
// The text of a number without the blanks around it and without a leading "+"; no value for
// "+" followed by "-".
std::optional<std::string_view> numberText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    return text;
}
}  // namespace

std::optional<int64_t> parseInteger(std::string_view text) {
    auto digits = numberText(text);
    if (!digits || digits->empty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    auto result = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (result.ec != std::errc() || result.ptr != digits->data() + digits->size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseNumber(std::string_view whole) {
    auto trimmed = numberText(whole);
    if (!trimmed) {
        return std::nullopt;
    }
    std::string_view text = *trimmed;
    if (text.empty()) {
        return std::nullopt;
    }
    // Only decimal digits, ".", exponent and sign: no "inf", "nan" or hexadecimal forms.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) {
            return std::nullopt;
        }
    }
    double value = 0;
    auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

namespace {
template <class T>
T roundChecked(double value) {
    double rounded = std::nearbyint(value);  // the default rounding mode: half to even
    if (std::isnan(rounded) || rounded < static_cast<double>(std::numeric_limits<T>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<T>::max())) {
        throw Error(err::Overflow, "Conversion");
    }
    return static_cast<T>(rounded);
}
}  // namespace

int16_t toInt16(double value) {
    return roundChecked<int16_t>(value);
}
int32_t toInt32(double value) {
    return roundChecked<int32_t>(value);
}

}  // namespace platform
