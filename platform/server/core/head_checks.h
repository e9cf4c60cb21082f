#pragma once
// The checks of a request head that the HTTP library passes on without complaint: what a
// head holds that the server refuses, so that no proxy in front of it can be led to read one
// request where the server reads two. Pure: the texts come in as the library holds them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zalvo::server {

// A request head as the library holds it in its buffer: each text cut at a NUL byte, with
// NULs written in place of the separators and line ends (two for CR LF, one for a bare LF).
struct HeadTexts {
    const char* method = nullptr;
    const char* version = nullptr;
    std::string_view uri;            // the target as the request line has it
    const char* uriStart = nullptr;  // where it lies in the buffer (NULs in its query by now)
    size_t uriLength = 0;
    const char* end = nullptr;  // the end of the empty line; nullptr: not known
};

// Called with each header's name and value (value nullptr when it has none), as the
// library holds them; false stops the walk.
using HeadField =
    std::function<bool(const char* key, size_t keySize, const char* value, size_t valueSize)>;
// Walks the head's headers in order, handing each to the given function.
using HeadFieldWalk = std::function<void(const HeadField&)>;

// What is wrong with the head, in words for the refusal; "" when nothing is: a NUL byte or
// a control character in the request line, a name or a value, a request line with blanks
// where one space belongs, a name with blanks or controls, a second Host, Content-Length or
// Transfer-Encoding, an HTTP/1.1 request without Host, Content-Length with
// Transfer-Encoding, or a Transfer-Encoding other than chunked (the only one the library
// reads; it would read any other body up to the end of the connection).
std::string headProblem(const HeadTexts& head, const HeadFieldWalk& fields);

}  // namespace zalvo::server
