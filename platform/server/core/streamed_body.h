#pragma once
// Plugin answers that hand the server a body source (host/body_source.h) rather than the
// whole body: the pipeline answers HEAD, ranges and If-None-Match from the source's size and
// entity tag, and the listener reads the bytes in pieces on the connection's thread as they
// are sent.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/body_source.h"

struct MHD_Response;

namespace zalvo::server {

struct HttpResponse;
class ExchangeHandler;

// Bodies up to this size are read whole before the answer's head goes out, so that one that
// cannot be read is never announced; larger ones are read in pieces of kStreamPieceSize.
inline constexpr uint64_t kSmallStreamSize = 16 * 1024;
inline constexpr size_t kStreamPieceSize = 256 * 1024;

// Reads `length` bytes from `offset` of `source` into `out` (resized to what was read);
// false with `why` set when the source fails or gives out early.
bool readWhole(BodySource& source, uint64_t offset, uint64_t length, std::string& out,
               std::string& why);

// The library's response for `response.source` (offset, length): read whole when small,
// otherwise piece by piece as it is sent (nothing for HEAD). nullptr when a small body could
// not be read; that is logged and the connection ends.
MHD_Response* streamedResponse(HttpResponse& response, bool head, const std::string& client,
                               ExchangeHandler& handler);

}  // namespace zalvo::server
