#pragma once
// The body a pipeline answer carries, whichever way it holds it: text, a small file's kept
// bytes, or a file to read from `offset`.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/pipeline.h"

namespace zalvo::server::test_support {

inline std::string responseBody(const HttpResponse& r) {
    if (r.bytes) {
        return r.bytes->substr(r.offset, r.length);
    }
    if (!r.hasFile()) {
        return r.body;
    }
    std::string bytes(r.length, '\0');
    EXPECT_EQ(::pread(r.file.get(), bytes.data(), r.length, static_cast<off_t>(r.offset)),
              static_cast<ssize_t>(r.length));
    return bytes;
}

}  // namespace zalvo::server::test_support
