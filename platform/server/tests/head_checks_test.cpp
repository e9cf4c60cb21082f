#include "core/head_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace zalvo::server {
namespace {

// A head laid out as the library leaves it in its buffer, "~" standing for a NUL byte: the
// method at the start, the target and the version after the NULs that follow, and each
// header's name and value found in order after that. The head ends where the text does.
struct LaidOutHead {
    LaidOutHead(std::string text, std::vector<std::pair<std::string, std::string>> given)
        : buffer(std::move(text)), fields(std::move(given)) {
        for (char& c : buffer) {
            c = c == '~' ? '\0' : c;
        }
        for (auto& [name, value] : fields) {
            for (char& c : name) {
                c = c == '~' ? '\0' : c;
            }
        }
        const char* p = buffer.data();
        const char* stop = p + buffer.size();
        head.method = p;
        auto nextText = [&](const char* from) {
            from += std::strlen(from);
            while (from < stop && *from == '\0') {
                ++from;
            }
            return from;
        };
        head.uriStart = nextText(head.method);
        head.uriLength = std::strlen(head.uriStart);
        head.uri = std::string_view(head.uriStart, head.uriLength);
        head.version = nextText(head.uriStart);
        head.end = stop;
    }

    std::string problem() const {
        return headProblem(head, [this](const HeadField& field) {
            size_t cursor = static_cast<size_t>(head.version - buffer.data());
            for (const auto& [name, value] : fields) {
                size_t key = buffer.find(name, cursor);
                ASSERT_NE(key, std::string::npos) << name;
                size_t at = buffer.find(value, key + name.size());
                ASSERT_NE(at, std::string::npos) << value;
                cursor = at + value.size();
                if (!field(buffer.data() + key, name.size(), buffer.data() + at, value.size())) {
                    return;
                }
            }
        });
    }

    std::string buffer;
    std::vector<std::pair<std::string, std::string>> fields;
    HeadTexts head;
};

TEST(HeadChecks, RefuseWhatCouldBeReadAsTwoRequests) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string problem;  // "" for a head that passes
    };
    const std::string kLine = "the request line is not \"METHOD TARGET HTTP/1.x\"";
    const std::string kSpaces = kLine +
                                " with one space between them, or it holds a NUL byte or a "
                                "control character";
    const std::string kNul = "a header holds a NUL byte";
    const std::vector<Case> cases = {
        {"HTTP/1.1 with Host", "GET~/a?b~HTTP/1.1~~Host~ x~~~~", {{"Host", "x"}}, ""},
        {"HTTP/1.0 without Host", "GET~/~HTTP/1.0~~~~", {}, ""},
        {"bare LF line ends", "GET~/~HTTP/1.1~Host~ x~~", {{"Host", "x"}}, ""},
        {"a tab and 8-bit text in a value",
         "GET~/~HTTP/1.1~~Host~ x~~User-Agent~ a\tb \xc3\xa9~~~~",
         {{"Host", "x"}, {"User-Agent", "a\tb \xc3\xa9"}},
         ""},
        {"chunked in any case",
         "POST~/~HTTP/1.1~~Host~ x~~Transfer-Encoding~ Chunked~~~~",
         {{"Host", "x"}, {"Transfer-Encoding", "Chunked"}},
         ""},
        {"HTTP/1.1 without Host",
         "GET~/~HTTP/1.1~~~~",
         {},
         "an HTTP/1.1 request without a Host header"},
        {"another version", "GET~/~HTTP/2.0~~~~", {}, kLine},
        {"two blanks before the target", "GET~~/~HTTP/1.1~~Host~ x~~~~", {{"Host", "x"}}, kSpaces},
        {"a control character in the target",
         "GET~/\x01~HTTP/1.1~~Host~ x~~~~",
         {{"Host", "x"}},
         kSpaces},
        {"two Hosts",
         "GET~/~HTTP/1.1~~Host~ x~~host~ y~~~~",
         {{"Host", "x"}, {"host", "y"}},
         "more than one Host header"},
        {"two lengths",
         "POST~/~HTTP/1.1~~Host~ x~~Content-Length~ 1~~Content-Length~ 1~~~~",
         {{"Host", "x"}, {"Content-Length", "1"}, {"Content-Length", "1"}},
         "more than one Content-Length header"},
        {"two encodings",
         "POST~/~HTTP/1.1~~Host~ x~~Transfer-Encoding~ chunked~~Transfer-Encoding~ chunked~~~~",
         {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         "more than one Transfer-Encoding header"},
        {"length and encoding",
         "POST~/~HTTP/1.1~~Host~ x~~Content-Length~ 5~~Transfer-Encoding~ chunked~~~~",
         {{"Host", "x"}, {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
         "both Content-Length and Transfer-Encoding"},
        {"another encoding",
         "POST~/~HTTP/1.1~~Host~ x~~Transfer-Encoding~ gzip~~~~",
         {{"Host", "x"}, {"Transfer-Encoding", "gzip"}},
         "a Transfer-Encoding other than chunked"},
        {"a blank in a name",
         "GET~/~HTTP/1.1~~Ho st~ x~~~~",
         {{"Ho st", "x"}},
         "a header name holds a blank or a control character"},
        {"a control character in a value",
         "GET~/~HTTP/1.1~~Host~ x\ry~~~~",
         {{"Host", "x\ry"}},
         "a header value holds a control character"},
        {"a NUL inside a name", "GET~/~HTTP/1.1~~Ho~st~ x~~~~", {{"Ho~st", "x"}}, kNul},
        {"a NUL between lines",
         "GET~/~HTTP/1.1~~Host~ x~~~Accept~ y~~~~",
         {{"Host", "x"}, {"Accept", "y"}},
         kNul},
        {"bytes after the last line", "GET~/~HTTP/1.1~~Host~ x~~~~~", {{"Host", "x"}}, kNul},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LaidOutHead(c.text, c.fields).problem(), c.problem) << c.what;
    }
}

}  // namespace
}  // namespace zalvo::server
