#pragma once
// Small pieces of HTTP text: dates, byte ranges, HTML escaping, status texts, error pages.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace zalvo::server {

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t time);
// That form, the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and the asctime form
// "Sun Nov  6 08:49:37 1994". No value for anything else.
std::optional<std::time_t> parseHttpDate(std::string_view text);

struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
    uint64_t length() const { return last - first + 1; }
};

struct RangeRequest {
    enum class Kind {
        Whole,          // no usable Range: serve the whole file (200)
        Partial,        // one satisfiable range (206)
        Unsatisfiable,  // 416
    } kind = Kind::Whole;
    ByteRange range;
};

// A Range header against a file of `size` bytes. Only a single "bytes=" range is served;
// several ranges, other units and malformed headers give Whole.
RangeRequest parseRange(std::string_view header, uint64_t size);

// A strong entity tag for a body: a fast 64-bit hash of its bytes as 16 hex digits, quoted.
std::string entityTag(std::string_view body);
// True when an If-None-Match header names `tag` (compared weakly: "W/" is ignored) or is "*".
bool noneMatchHolds(std::string_view header, std::string_view tag);

using platform::htmlEscape;
const char* reasonPhrase(int status);
// A small HTML page for an error status.
std::string errorPage(int status, std::string_view detail = {});

}  // namespace zalvo::server
