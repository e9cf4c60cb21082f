#include "core/http_text.h"

#include <QHash>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "core/own_pages.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text of a date.
struct Scanner {
    std::string_view text;
    size_t pos = 0;

    bool literal(std::string_view s) {
        if (text.substr(pos, s.size()) != s) {
            return false;
        }
        pos += s.size();
        return true;
    }
    bool number(int digitsMin, int digitsMax, int& value) {
        int digits = 0;
        value = 0;
        while (pos < text.size() && digits < digitsMax &&
               std::isdigit(static_cast<unsigned char>(text[pos]))) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++digits;
        }
        return digits >= digitsMin;
    }
    bool month(int& value) {
        for (size_t m = 0; m < kMonths.size(); ++m) {
            if (literal(kMonths[m])) {
                value = static_cast<int>(m);
                return true;
            }
        }
        return false;
    }
    bool word() {
        size_t start = pos;
        while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        return pos > start;
    }
    bool time(std::tm& tm) {
        return number(2, 2, tm.tm_hour) && literal(":") && number(2, 2, tm.tm_min) &&
               literal(":") && number(2, 2, tm.tm_sec);
    }
    bool atEnd() const { return pos == text.size(); }
};

bool validFields(const std::tm& tm) {
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return tm.tm_mday >= 1 && tm.tm_mday <= kMonthDays[tm.tm_mon] && tm.tm_hour <= 23 &&
           tm.tm_min <= 59 && tm.tm_sec <= 60;
}

std::optional<uint64_t> parseDigits(std::string_view text, bool& overflow) {
    overflow = false;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        overflow = true;
        return UINT64_MAX;
    }
    return value;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string formatHttpDateOnce(std::time_t time) {
    std::tm tm{};
    ::gmtime_r(&time, &tm);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buffer;
}

}  // namespace

std::string formatHttpDate(std::time_t time) {
    // Most answers are of files that have not changed: each thread keeps its last text.
    thread_local std::time_t lastTime = -1;
    thread_local std::string lastText;
    if (time == lastTime && !lastText.empty()) {
        return lastText;
    }
    lastText = formatHttpDateOnce(time);
    lastTime = time;
    return lastText;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    std::tm tm{};
    int year = 0;
    Scanner s{trim(text)};
    bool ok = false;
    if (s.word()) {
        if (s.literal(", ")) {
            size_t afterComma = s.pos;
            // "Sun, 06 Nov 1994 08:49:37 GMT"
            ok = s.number(2, 2, tm.tm_mday) && s.literal(" ") && s.month(tm.tm_mon) &&
                 s.literal(" ") && s.number(4, 4, year) && s.literal(" ") && s.time(tm) &&
                 s.literal(" GMT") && s.atEnd();
            if (!ok) {
                // "Sunday, 06-Nov-94 08:49:37 GMT"
                s.pos = afterComma;
                ok = s.number(2, 2, tm.tm_mday) && s.literal("-") && s.month(tm.tm_mon) &&
                     s.literal("-") && s.number(2, 2, year) && s.literal(" ") && s.time(tm) &&
                     s.literal(" GMT") && s.atEnd();
                year += year < 70 ? 2000 : 1900;
            }
        } else if (s.literal(" ")) {
            // "Sun Nov  6 08:49:37 1994"
            ok = s.month(tm.tm_mon) && s.literal(" ") && (s.literal(" ") || true) &&
                 s.number(1, 2, tm.tm_mday) && s.literal(" ") && s.time(tm) && s.literal(" ") &&
                 s.number(4, 4, year) && s.atEnd();
        }
    }
    if (!ok) {
        return std::nullopt;
    }
    tm.tm_year = year - 1900;
    if (!validFields(tm)) {
        return std::nullopt;
    }
    return ::timegm(&tm);
}

RangeRequest parseRange(std::string_view header, uint64_t size) {
    RangeRequest result;
    header = trim(header);
    if (header.size() < 6 || !platform::equalsIgnoreCase(header.substr(0, 6), "bytes=")) {
        return result;
    }
    std::string_view rangeText = trim(header.substr(6));
    if (rangeText.find(',') != std::string_view::npos) {
        return result;  // several ranges: the whole file instead
    }
    size_t dash = rangeText.find('-');
    if (dash == std::string_view::npos) {
        return result;
    }
    std::string_view firstText = trim(rangeText.substr(0, dash));
    std::string_view lastText = trim(rangeText.substr(dash + 1));
    bool overflow = false;
    if (firstText.empty()) {
        // "-n": the last n bytes.
        auto n = parseDigits(lastText, overflow);
        if (!n) {
            return result;
        }
        if (*n == 0 || size == 0) {
            result.kind = RangeRequest::Kind::Unsatisfiable;
            return result;
        }
        uint64_t count = std::min(*n, size);
        result.kind = RangeRequest::Kind::Partial;
        result.range = {size - count, size - 1};
        return result;
    }
    auto first = parseDigits(firstText, overflow);
    if (!first) {
        return result;
    }
    uint64_t last = UINT64_MAX;
    if (!lastText.empty()) {
        bool lastOverflow = false;
        auto parsed = parseDigits(lastText, lastOverflow);
        if (!parsed || *parsed < *first) {
            return result;  // invalid: ignored
        }
        last = *parsed;
    }
    if (*first >= size) {
        result.kind = RangeRequest::Kind::Unsatisfiable;
        return result;
    }
    result.kind = RangeRequest::Kind::Partial;
    result.range = {*first, std::min(last, size - 1)};
    return result;
}

std::string entityTag(std::string_view body) {
    // Any fixed seed: the same body keeps its tag across restarts.
    constexpr size_t kSeed = 0x5a6c766f;
    auto hash = static_cast<uint64_t>(qHashBits(body.data(), body.size(), kSeed));
    char text[19];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

bool noneMatchHolds(std::string_view header, std::string_view tag) {
    auto opaque = [](std::string_view t) { return t.substr(0, 2) == "W/" ? t.substr(2) : t; };
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(',', pos);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        std::string_view item = header.substr(pos, end - pos);
        size_t first = item.find_first_not_of(" \t");
        size_t last = item.find_last_not_of(" \t");
        if (first != std::string_view::npos) {
            item = item.substr(first, last - first + 1);
            if (item == "*" || opaque(item) == opaque(tag)) {
                return true;
            }
        }
        pos = end + 1;
    }
    return false;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        case 507:
            return "Insufficient Storage";
        default:
            return "Unknown";
    }
}

namespace {

// What a reader can do about each status.
const char* errorAdvice(int status) {
    switch (status) {
        case 400:
            return "The address or the request is not one this server reads. Check the address "
                   "for typing errors, or start again from the site's start page.";
        case 401:
            return "Log in with the user name and password of this site. If you have none, ask "
                   "the person who runs it.";
        case 403:
            return "This server does not show this page. Go back, or start again from the "
                   "site's start page.";
        case 404:
            return "Nothing is here under this address. Check it for typing errors, or find the "
                   "page from the site's start page.";
        case 405:
            return "This address cannot be used that way. Open it as a link instead.";
        case 409:
            return "A file of that name is already there. Choose another name, or tick the box "
                   "that replaces files of the same name.";
        case 412:
            return "The file changed since the copy you have was made. Load it again, then "
                   "try once more.";
        case 413:
            return "The upload is larger than this site takes. Send fewer or smaller files.";
        case 415:
            return "Send files with the upload form of a folder listing.";
        case 416:
            return "The part of the file asked for is not there. Download the whole file.";
        case 429:
            return "Too many failed logins came from your address. Wait a minute, then try "
                   "again with the right user name and password.";
        case 503:
            return "The server is busy or stopping. Wait a moment, then try again.";
        case 507:
            return "The server's disk is full. Tell the person who runs the site.";
        default:
            return "Something went wrong on the server. Try again; if it happens again, tell the "
                   "person who runs the site.";
    }
}

}  // namespace

std::string errorPage(int status, std::string_view detail) {
    std::string title = std::to_string(status) + " " + reasonPhrase(status);
    std::string body = "<main class=\"error\">\n<h1>" + title + "</h1>\n";
    if (!detail.empty()) {
        body += "<p>" + htmlEscape(detail) + "</p>\n";
    }
    body += std::string("<p class=\"note\">") + errorAdvice(status) +
            "</p>\n<p><a class=\"button\" href=\"/\">Go to the site's start page</a></p>\n</main>";
    return ownPage(title, body);
}

}  // namespace zalvo::server
