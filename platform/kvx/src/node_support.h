#pragma once
// Helpers the node's source files share.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/variant.h"

namespace kvx::detail {

inline platform::Error invalid(const char* operation, const std::string& why) {
    return platform::Error(
        platform::err::InvalidCall, operation,
        std::string(platform::describeError(platform::err::InvalidCall)) + ": " + why);
}

// A list of texts for the wire: an array's elements, nothing for empty or "".
inline std::optional<std::vector<std::string>> listOf(const platform::Variant& value,
                                                      const char* operation) {
    if (value.isEmpty() || value.isMissing() || (value.isText() && value.text().empty())) {
        return std::nullopt;
    }
    if (value.type() != platform::Variant::Type::Array) {
        throw platform::Error(platform::err::TypeMismatch, operation);
    }
    return value.toTextArray().items;
}

inline platform::Variant variantOf(const std::optional<std::vector<std::string>>& list) {
    return list ? platform::Variant(platform::TextArray{0, *list}) : platform::Variant();
}

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kvx::detail
