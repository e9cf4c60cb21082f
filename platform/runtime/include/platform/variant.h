#pragma once
// One tagged value type: missing (an optional argument not passed), empty, null, text,
// integer, double, boolean, date, array of texts (with its lower bound) and object.
// Conversions raise the numbered errors: 13 type mismatch, 6 overflow, 94 invalid use of Null.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/dates.h"

namespace platform {

class Object;

// An array of texts with its lower bound; the upper bound is lower + size - 1, so an
// array with no elements has the upper bound lower - 1.
struct TextArray {
    int32_t lower = 0;
    std::vector<std::string> items;

    int32_t upper() const { return lower + static_cast<int32_t>(items.size()) - 1; }
    bool has(int32_t index) const { return index >= lower && index <= upper(); }
    // Element `index`; error 9 when the array has no such element.
    const std::string& at(int32_t index) const;
    std::string& at(int32_t index);
    bool operator==(const TextArray&) const = default;
};

class Variant {
  public:
    enum class Type { Empty, Missing, Null, Text, Integer, Double, Boolean, Date, Array, Object };

    Variant() = default;  // empty
    Variant(std::string text) : value_(std::move(text)) {}
    Variant(const char* text) : value_(std::string(text)) {}
    Variant(int value) : value_(static_cast<int64_t>(value)) {}
    Variant(int64_t value) : value_(value) {}
    Variant(double value) : value_(value) {}
    Variant(bool value) : value_(value) {}
    Variant(DateTime value) : value_(value) {}
    Variant(TextArray value) : value_(std::move(value)) {}
    Variant(std::shared_ptr<Object> object) : value_(std::move(object)) {}

    static Variant missing();
    static Variant null();

    Type type() const;  // the enumerators follow the order of Value's alternatives
    bool isMissing() const { return type() == Type::Missing; }
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNull() const { return type() == Type::Null; }
    bool isText() const { return type() == Type::Text; }

    // Text form: empty "", text itself, integer in decimal, double shortest round-trip,
    // "True"/"False", a date in its general form. Null: 94; missing, array, object: 13.
    std::string toText() const;
    // Numbers; text is read as a number (13 when it is none), booleans give -1 and 0,
    // empty gives 0, null 94, others 13; 6 when out of range. A whole number in text is
    // read exactly, and the texts toText gives for infinities and NaN read back, so every
    // number's text form converts back to the same value.
    int16_t toInt16() const;
    int32_t toInt32() const;
    int64_t toInt64() const;
    double toDouble() const;
    // "True"/"False" in any case, or a number (non-zero is true); empty is false.
    bool toBool() const;
    // A date, or a text in one of the date forms; 13 otherwise.
    DateTime toDate() const;
    // An array of texts; 13 for any other value.
    TextArray toTextArray() const;
    // The object; 424 for empty or missing, 13 for any other value.
    std::shared_ptr<Object> toObject() const;

    // Exact access for one known type (13 otherwise).
    const std::string& text() const;

    bool operator==(const Variant& other) const;

  private:
    struct MissingTag {
        bool operator==(const MissingTag&) const = default;
    };
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    using Value = std::variant<std::monostate, MissingTag, NullTag, std::string, int64_t, double,
                               bool, DateTime, TextArray, std::shared_ptr<Object>>;
    explicit Variant(Value v) : value_(std::move(v)) {}
    Value value_;
};

}  // namespace platform
