#pragma once
// The text of kvx fetch's progress line.

#include <cstdint>
#include <optional>
#include <string>

namespace kvx::tool {

// "received 12.0 MiB of 256.0 MiB (4%), 50.0 MiB/s, 5 s left" when the total is known,
// "received 12.0 MiB, 50.0 MiB/s" when it is not; the rate and the time left from the
// bytes received in `elapsedMs`.
std::string progressLine(uint64_t received, std::optional<uint64_t> total, int64_t elapsedMs);

}  // namespace kvx::tool
