#pragma once
// The logs' test fixture: a clock set to one second, a folder that does not exist yet,
// and logs that write only when told to.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/logs.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace zalvo::server::logs_testing {

namespace fs = std::filesystem;

inline size_t countLines(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class LogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setClock([] { return platform::DateTime{2024, 5, 6, 7, 8, 9}; });
    }
    void TearDown() override { platform::setClock({}); }
    std::string read(const char* name) { return platform::readFile((folder_ / name).string()); }
    static size_t lines(const std::string& text) {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // Logs that write only when told to (a pause, a resume, flush, the end) or when a block
    // is full.
    static LogOptions unhurried(size_t blockSize = 1 << 20) {
        LogOptions options;
        options.delay = std::chrono::hours(1);
        options.blockSize = blockSize;
        return options;
    }
    // Polls until `condition` holds, for at most five seconds.
    static bool eventually(const std::function<bool()>& condition) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    platform::testing::ScratchFolder scratch_{"zalvo-logs"};
    // Two levels that do not exist yet.
    fs::path folder_ = scratch_.path() / "missing" / "nested";
};

}  // namespace zalvo::server::logs_testing
