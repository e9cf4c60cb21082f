#include "progress_line.h"

#include <cstdio>

namespace kvx::tool {
namespace {

std::string mebibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

std::string duration(uint64_t seconds) {
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace

std::string progressLine(uint64_t received, std::optional<uint64_t> total, int64_t elapsedMs) {
    double seconds = elapsedMs > 0 ? static_cast<double>(elapsedMs) / 1000 : 0;
    double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0;
    std::string line = "received " + mebibytes(received);
    if (total && *total > 0) {
        uint64_t shown = received < *total ? received : *total;
        line += " of " + mebibytes(*total) + " (" + std::to_string(shown * 100 / *total) + "%)";
    }
    line += ", " + mebibytes(static_cast<uint64_t>(rate)) + "/s";
    if (total && *total > 0 && rate > 0) {
        uint64_t left = received < *total ? *total - received : 0;
        line += ", " + duration(static_cast<uint64_t>(static_cast<double>(left) / rate + 0.5)) +
                " left";
    }
    return line;
}

}  // namespace kvx::tool
