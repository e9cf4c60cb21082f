#include "core/head_checks.h"

#include <cstring>

#include "platform/text.h"

namespace zalvo::server {
namespace {

// The library cuts texts at a NUL byte, and holds them in its buffer with NULs written in
// place of the separators and line ends (two for CR LF, one for a bare LF). Between the end of
// one text and the start of the next line there are one or two such NULs, and after the last
// line's end the empty line's one or two: any other byte there, or more of them, is a NUL (or
// what follows one) inside the request. A NUL right before a bare LF still looks like CR LF.
bool isLineEnd(const char* from, const char* to, size_t most) {
    if (to < from || static_cast<size_t>(to - from) > most) {
        return false;
    }
    for (const char* p = from; p < to; ++p) {
        if (*p != '\0') {
            return false;
        }
    }
    return true;
}

// Bytes a header value may hold: visible characters, blanks and bytes of UTF-8 or other
// 8-bit text; no control character (a lone CR ends a line for some readers and not others).
bool isFieldText(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            return false;
        }
    }
    return true;
}

// A request target is one word of visible characters.
bool isTargetText(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            return false;
        }
    }
    return !text.empty();
}

struct HeadCheck {
    int hosts = 0;
    int lengths = 0;
    int encodings = 0;
    bool chunked = true;            // every Transfer-Encoding seen is exactly "chunked"
    const char* lastEnd = nullptr;  // the end of the last text seen
    std::string problem;
};

// Counts one header into `check`; false, with check->problem set, when it holds what is
// refused.
bool checkHeader(HeadCheck* check, const char* key, size_t keySize, const char* value,
                 size_t valueSize) {
    std::string_view name(key, keySize);
    if (std::strlen(key) != keySize || (value && std::strlen(value) != valueSize) ||
        (check->lastEnd && !isLineEnd(check->lastEnd, key, 2))) {
        check->problem = "a header holds a NUL byte";
        return false;
    }
    check->lastEnd = value ? value + valueSize : key + keySize;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == ':') {
            check->problem = "a header name holds a blank or a control character";
            return false;
        }
    }
    std::string_view text = value ? std::string_view(value, valueSize) : std::string_view();
    if (!isFieldText(text)) {
        check->problem = "a header value holds a control character";
        return false;
    }
    if (platform::equalsIgnoreCase(name, "Host")) {
        ++check->hosts;
    } else if (platform::equalsIgnoreCase(name, "Content-Length")) {
        ++check->lengths;
    } else if (platform::equalsIgnoreCase(name, "Transfer-Encoding")) {
        ++check->encodings;
        check->chunked = check->chunked && platform::equalsIgnoreCase(text, "chunked");
    }
    return true;
}

}  // namespace

std::string headProblem(const HeadTexts& head, const HeadFieldWalk& fields) {
    const char* method = head.method;
    const char* version = head.version;
    const char* uriStart = head.uriStart;
    size_t uriLength = head.uriLength;
    std::string_view v = version ? version : "";
    if (v != "HTTP/1.1" && v != "HTTP/1.0") {
        return "the request line is not \"METHOD TARGET HTTP/1.x\"";
    }
    if (method && uriStart &&
        (uriStart != method + std::strlen(method) + 1 || version != uriStart + uriLength + 1 ||
         !isTargetText(head.uri))) {
        // The library skips extra blanks and cuts its texts at a NUL byte.
        return "the request line is not \"METHOD TARGET HTTP/1.x\" with one space between "
               "them, or it holds a NUL byte or a control character";
    }
    HeadCheck check;
    check.lastEnd = version + v.size();
    fields([&](const char* key, size_t keySize, const char* value, size_t valueSize) {
        return checkHeader(&check, key, keySize, value, valueSize);
    });
    if (check.problem.empty() && head.end && method) {
        // After the last line: its end and the empty line.
        if (!isLineEnd(check.lastEnd, head.end, 4)) {
            check.problem = "a header holds a NUL byte";
        }
    }
    if (!check.problem.empty()) {
        return check.problem;
    }
    if (check.hosts > 1) {
        return "more than one Host header";
    }
    if (check.hosts == 0 && v == "HTTP/1.1") {
        return "an HTTP/1.1 request without a Host header";
    }
    if (check.lengths > 1) {
        return "more than one Content-Length header";
    }
    if (check.encodings > 1) {
        return "more than one Transfer-Encoding header";
    }
    if (check.lengths > 0 && check.encodings > 0) {
        return "both Content-Length and Transfer-Encoding";
    }
    if (!check.chunked) {
        return "a Transfer-Encoding other than chunked";
    }
    return {};
}

}  // namespace zalvo::server
