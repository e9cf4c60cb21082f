// The logs when the disk is full: lines held whole and in order, what the bound cannot hold
// counted and reported, and the writer trying again by itself.

#include "core/logs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/testing.h"

#include "logs_fixture.h"

namespace zalvo::server {
namespace {

using namespace logs_testing;

class FullDiskTest : public LogsTest {
  protected:
    LogOptions options(std::chrono::milliseconds delay = std::chrono::hours(1)) {
        LogOptions o;
        o.delay = delay;
        o.write = [this](int fd, const char* data, size_t size) -> ssize_t {
            if (!isAccessLog(fd)) {
                return ::write(fd, data, size);
            }
            size_t left = room_.load();
            if (left == 0) {
                errno = ENOSPC;
                return -1;
            }
            ssize_t written = ::write(fd, data, std::min(size, left));
            if (written > 0) {
                room_ -= static_cast<size_t>(written);
            }
            return written;
        };
        return o;
    }
    static bool isAccessLog(int fd) {
        char target[4096];
        ssize_t n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        return n > 0 && std::string_view(target, static_cast<size_t>(n)).ends_with("AccessLog.csv");
    }
    static void log(Logs& logs, int i) {
        logs.access(
            {"10.0.0.1", "Main", "GET", "\\r" + std::to_string(100 + i) + ".htm", 200, 1, "", ""});
    }
    // The row log(i) writes.
    static std::string row(int i) {
        return "2024-05-06,07:08:09,10.0.0.1,Main,GET,\\r" + std::to_string(100 + i) +
               ".htm,200,1,,\r\n";
    }
    static std::string rows(int from, int to) {
        std::string all;
        for (int i = from; i <= to; ++i) {
            all += row(i);
        }
        return all;
    }
    const std::string header_ =
        "date,time,source,site,method,resource,status,bytes,referrer,user agent\r\n";
    std::atomic<size_t> room_{size_t{1} << 30};
};

TEST_F(FullDiskTest, LinesStayWholeAreHeldAndComeBackInOrderForEveryEpisode) {
    const std::string failedLine =
        "\terror\tCannot write AccessLog.csv: No space left on device; its lines are held "
        "until it can be written again\n";
    const std::string backLine = "\tinformation\tAccessLog.csv can be written again\n";
    room_ = header_.size() + row(1).size() + row(2).size() / 2;
    Logs logs(folder_.string(), options());
    for (int i = 1; i <= 3; ++i) {
        log(logs, i);
    }
    logs.flush();
    // Half of row 2 went out: the file is cut back to its last whole line.
    EXPECT_EQ(read("AccessLog.csv"), header_ + row(1));
    log(logs, 4);
    logs.flush();
    EXPECT_EQ(read("AccessLog.csv"), header_ + row(1));
    EXPECT_EQ(countLines(read("Event.log"), failedLine), 1U) << "once an episode";

    room_ = size_t{1} << 30;
    logs.flush();
    EXPECT_EQ(read("AccessLog.csv"), header_ + rows(1, 4));
    logs.flush();
    EXPECT_EQ(countLines(read("Event.log"), backLine), 1U) << read("Event.log");

    // A second episode is reported again.
    room_ = 0;
    log(logs, 5);
    logs.flush();
    room_ = size_t{1} << 30;
    log(logs, 6);
    logs.flush();
    logs.flush();
    EXPECT_EQ(read("AccessLog.csv"), header_ + rows(1, 6));
    std::string events = read("Event.log");
    EXPECT_EQ(countLines(events, failedLine), 2U) << events;
    EXPECT_EQ(countLines(events, backLine), 2U) << events;
}

TEST_F(FullDiskTest, WhatTheBoundCannotHoldIsCountedAndReported) {
    room_ = header_.size();
    LogOptions o = options();
    o.holdLimit = 10 * row(1).size();
    Logs logs(folder_.string(), o);
    logs.flush();
    for (int i = 1; i <= 25; ++i) {
        log(logs, i);
    }
    logs.flush();
    room_ = size_t{1} << 30;
    logs.flush();
    logs.flush();
    // The oldest rows were held; the later ones are gone, and said to be.
    EXPECT_EQ(read("AccessLog.csv"), header_ + rows(1, 10));
    EXPECT_EQ(countLines(read("Event.log"),
                         "\terror\tAccessLog.csv can be written again; 15 lines were dropped "
                         "because more than " +
                             std::to_string(o.holdLimit) + " bytes were held already\n"),
              1U)
        << read("Event.log");
}

TEST_F(FullDiskTest, LinesLeftAtTheEndAreReportedWithTheWritesOwnError) {
    room_ = header_.size();
    testing::internal::CaptureStderr();
    {
        Logs logs(folder_.string(), options());
        log(logs, 1);
        room_ = 0;
    }
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("lines of " + (folder_ / "AccessLog.csv").string() +
                          " could not be written: No space left on device"),
              std::string::npos)
        << errors;
}

TEST_F(FullDiskTest, TheWriterTriesAgainByItself) {
    room_ = 0;
    Logs logs(folder_.string(), options(std::chrono::milliseconds(20)));
    log(logs, 1);
    EXPECT_TRUE(eventually([&] { return countLines(read("Event.log"), "Cannot write") == 1; }));
    room_ = size_t{1} << 30;
    EXPECT_TRUE(eventually([&] { return read("AccessLog.csv") == header_ + row(1); }))
        << read("AccessLog.csv");
}

}  // namespace
}  // namespace zalvo::server
