// Replays the seeds through the round-trip check that the fuzz target runs on any bytes, so
// every build covers it, with or without clang.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "round_trip.h"

namespace {

TEST(FuzzSeeds, PassTheRoundTripCheck) {
    const std::filesystem::path corpus = std::filesystem::path(BRISEL_SEEDS_DIR);
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::string bytes = platform::readFile(entry.path().string());
        EXPECT_EQ(brisel_testing::checkRoundTrip(bytes), "") << entry.path();
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << corpus;
}

}  // namespace
