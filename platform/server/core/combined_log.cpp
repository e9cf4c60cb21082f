// Access.log lines in the Combined Log Format, as log tools read them:
//   HOST - USER [06/May/2024:07:08:09 +0000] "GET /a.htm HTTP/1.1" 200 12 "REFERRER" "AGENT"

#include <cstdio>

#include "core/logs.h"

namespace zalvo::server {
namespace {

// A field inside double quotes ("-" when empty): a quote or a backslash gets a backslash in
// front.
std::string quoted(std::string_view text) {
    std::string clean = text.empty() ? "-" : sanitiseLogText(text);
    std::string out = "\"";
    for (char c : clean) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// A field without quotes: "-" when empty; a blank, a quote or a backslash is written as \xHH,
// so the field stays one word.
std::string bare(std::string_view text) {
    if (text.empty()) {
        return "-";
    }
    std::string out;
    for (char c : sanitiseLogText(text)) {
        if (c == ' ' || c == '"' || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string combinedLogDate(const platform::DateTime& t, int offsetMinutes) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "Jan";
    int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char date[64];
    std::snprintf(date, sizeof date, "[%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d]", t.day, month,
                  t.year, t.hour, t.minute, t.second, offsetMinutes < 0 ? '-' : '+',
                  offset / 60 % 100, offset % 60);
    return date;
}

std::string combinedLogLine(const AccessRecord& r, const platform::DateTime& t, int offsetMinutes) {
    return combinedLogLine(r, combinedLogDate(t, offsetMinutes));
}

std::string combinedLogLine(const AccessRecord& r, std::string_view date) {
    std::string request = "-";
    if (!r.method.empty()) {
        request = r.method + " " + (r.target.empty() ? r.resource : r.target) + " " +
                  (r.protocol.empty() ? "HTTP/1.1" : r.protocol);
    }
    std::string line = bare(r.source);
    line += " - ";
    line += bare(r.user);
    line += ' ';
    line += date;
    line += ' ';
    line += quoted(request);
    line += ' ';
    line += std::to_string(r.status);
    line += ' ';
    line += r.bytes == 0 ? std::string("-") : std::to_string(r.bytes);
    line += ' ';
    line += quoted(r.referrer);
    line += ' ';
    line += quoted(r.userAgent);
    line += '\n';
    return line;
}

}  // namespace zalvo::server
