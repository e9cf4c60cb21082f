#pragma once
// A body made while it is sent, whose length is not known before (a folder as a zip).

#include <sys/types.h>

#include <cstddef>

namespace zalvo::server {

class BodyStream {
  public:
    virtual ~BodyStream() = default;
    // Fills up to `size` bytes of `buffer`: the count, 0 at the end, -1 when it cannot go on
    // (the connection is then closed, so the reader sees a cut answer, never a wrong one).
    virtual ssize_t read(char* buffer, size_t size) = 0;
};

}  // namespace zalvo::server
