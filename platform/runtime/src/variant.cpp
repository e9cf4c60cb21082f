#include "platform/variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/component.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace platform {
namespace {
constexpr const char* kSource = "Variant";

[[noreturn]] void mismatch() {
    throw Error(err::TypeMismatch, kSource);
}
[[noreturn]] void nullUse() {
    throw Error(err::InvalidUseOfNull, kSource);
}

// The texts toText gives for the doubles that have no digits.
std::optional<double> nonFinite(std::string_view text) {
    if (text == "Infinity") {
        return std::numeric_limits<double>::infinity();
    }
    if (text == "-Infinity") {
        return -std::numeric_limits<double>::infinity();
    }
    if (text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::nullopt;
}

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

const std::string& TextArray::at(int32_t index) const {
    if (!has(index)) {
        throw Error(err::SubscriptOutOfRange, "TextArray");
    }
    return items[static_cast<size_t>(index - lower)];
}

std::string& TextArray::at(int32_t index) {
    return const_cast<std::string&>(std::as_const(*this).at(index));
}

Variant Variant::missing() {
    return Variant(Value(MissingTag{}));
}
Variant Variant::null() {
    return Variant(Value(NullTag{}));
}

Variant::Type Variant::type() const {
    return static_cast<Type>(value_.index());
}

std::string Variant::toText() const {
    return std::visit(
        Overload{[](std::monostate) { return std::string(); },
                 [](MissingTag) -> std::string { mismatch(); },
                 [](NullTag) -> std::string { nullUse(); }, [](const std::string& s) { return s; },
                 [](int64_t i) { return formatInteger(i); },
                 [](double d) { return formatDouble(d); },
                 [](bool b) { return std::string(b ? "True" : "False"); },
                 [](const DateTime& t) { return formatGeneralDate(t); },
                 [](const TextArray&) -> std::string { mismatch(); },
                 [](const std::shared_ptr<Object>&) -> std::string { mismatch(); }},
        value_);
}

double Variant::toDouble() const {
    return std::visit(
        Overload{[](std::monostate) { return 0.0; }, [](MissingTag) -> double { mismatch(); },
                 [](NullTag) -> double { nullUse(); },
                 [](const std::string& s) -> double {
                     if (auto n = parseNumber(s)) {
                         return *n;
                     }
                     if (auto n = nonFinite(s)) {
                         return *n;
                     }
                     if (equalsIgnoreCase(s, "True")) {
                         return -1;
                     }
                     if (equalsIgnoreCase(s, "False")) {
                         return 0;
                     }
                     mismatch();
                 },
                 [](int64_t i) { return static_cast<double>(i); }, [](double d) { return d; },
                 [](bool b) { return b ? -1.0 : 0.0; },
                 [](const DateTime&) -> double { mismatch(); },
                 [](const TextArray&) -> double { mismatch(); },
                 [](const std::shared_ptr<Object>&) -> double { mismatch(); }},
        value_);
}

int64_t Variant::toInt64() const {
    if (const auto* i = std::get_if<int64_t>(&value_)) {
        return *i;
    }
    if (const auto* s = std::get_if<std::string>(&value_)) {
        if (auto i = parseInteger(*s)) {
            return *i;
        }
    }
    double d = toDouble();
    double rounded = std::nearbyint(d);
    if (std::isnan(rounded) || rounded < -9.2233720368547758e18 ||
        rounded >= 9.2233720368547758e18) {
        throw Error(err::Overflow, kSource);
    }
    return static_cast<int64_t>(rounded);
}

int32_t Variant::toInt32() const {
    int64_t v = toInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        throw Error(err::Overflow, kSource);
    }
    return static_cast<int32_t>(v);
}

int16_t Variant::toInt16() const {
    int64_t v = toInt64();
    if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) {
        throw Error(err::Overflow, kSource);
    }
    return static_cast<int16_t>(v);
}

bool Variant::toBool() const {
    if (const auto* b = std::get_if<bool>(&value_)) {
        return *b;
    }
    return toDouble() != 0;
}

DateTime Variant::toDate() const {
    if (const auto* t = std::get_if<DateTime>(&value_)) {
        return *t;
    }
    if (isNull()) {
        nullUse();
    }
    if (const auto* s = std::get_if<std::string>(&value_)) {
        if (auto t = parseDateTime(*s)) {
            return *t;
        }
    }
    mismatch();
}

TextArray Variant::toTextArray() const {
    if (const auto* a = std::get_if<TextArray>(&value_)) {
        return *a;
    }
    mismatch();
}

std::shared_ptr<Object> Variant::toObject() const {
    if (const auto* o = std::get_if<std::shared_ptr<Object>>(&value_)) {
        if (!*o) {
            throw Error(err::ObjectNotSet, kSource);
        }
        return *o;
    }
    if (isEmpty() || isMissing()) {
        throw Error(err::ObjectRequired, kSource);
    }
    mismatch();
}

const std::string& Variant::text() const {
    if (const auto* s = std::get_if<std::string>(&value_)) {
        return *s;
    }
    mismatch();
}

bool Variant::operator==(const Variant& other) const {
    return value_ == other.value_;
}

}  // namespace platform
