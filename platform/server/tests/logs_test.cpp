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

TEST_F(LogsTest, WritesTheThreeLogs) {
    Logs logs(folder_.string());
    logs.event("Started", false);
    logs.event("Broken\r\nfake line", true);
    logs.pageView("127.0.0.1", "Main", "\\index.htm");
    logs.access({"127.0.0.1", "Main", "GET", "\\a,b.htm", 200, 12, "", "curl \"x\""});
    logs.flush();
    EXPECT_EQ(read("Event.log"),
              "2024-05-06 07:08:09\tinformation\tStarted\n"
              "2024-05-06 07:08:09\terror\tBroken??fake line\n");
    EXPECT_EQ(read("PageViews.log"), "2024-05-06 07:08:09\t127.0.0.1\tMain\t\\index.htm\n");
    EXPECT_EQ(
        read("AccessLog.csv"),
        "date,time,source,site,method,resource,status,bytes,referrer,user agent\r\n"
        "2024-05-06,07:08:09,127.0.0.1,Main,GET,\"\\a,b.htm\",200,12,,\"curl \"\"x\"\"\"\r\n");
    auto recent = logs.recentEvents();
    ASSERT_EQ(recent.size(), 2U);
    EXPECT_TRUE(recent[1].isError);
    EXPECT_EQ(recent[1].text, "2024-05-06 07:08:09\terror\tBroken??fake line");
}

TEST_F(LogsTest, ReopenedAccessLogGetsNoSecondHeader) {
    { Logs(folder_.string()).access({"a", "Main", "GET", "\\", 200, 0, "", ""}); }
    { Logs(folder_.string()).access({"b", "Main", "GET", "\\", 200, 0, "", ""}); }
    std::string csv = read("AccessLog.csv");
    EXPECT_EQ(lines(csv), 3U) << csv;
}

TEST_F(LogsTest, PausedLogsHoldLinesUntilResumed) {
    // Only the pause writes what came before it.
    Logs logs(folder_.string(), unhurried());
    logs.event("before", false);
    logs.resume();  // without a pause: harmless
    logs.pause(1);
    logs.pause(2);
    logs.pause(3);
    logs.pause(4);  // not a log: ignored
    // The copier may move or copy the files now; here one is removed, as a rotation might.
    fs::remove(folder_ / "PageViews.log");
    logs.event("held", false);
    logs.pageView("x", "Main", "\\a.htm");
    logs.access({"x", "Main", "GET", "\\a.htm", 200, 1, "", ""});
    EXPECT_EQ(lines(read("Event.log")), 1U);
    EXPECT_FALSE(fs::exists(folder_ / "PageViews.log"));
    logs.resume();
    EXPECT_NE(read("Event.log").find("information\theld\n"), std::string::npos);
    EXPECT_EQ(lines(read("PageViews.log")), 1U);
    EXPECT_EQ(lines(read("AccessLog.csv")), 2U);
    logs.event("after", false);
    logs.flush();
    EXPECT_EQ(lines(read("Event.log")), 3U);
}

TEST_F(LogsTest, HeldLinesAreWrittenWhenTheLogsClose) {
    {
        Logs logs(folder_.string());
        logs.pause(1);
        logs.event("never resumed", false);
    }
    EXPECT_NE(read("Event.log").find("never resumed"), std::string::npos);
}

TEST_F(LogsTest, ClosingWithNothingLoggedWritesTheHeaderAndReportsNothing) {
    // Closed at once, before the writer thread may even have looked at the files.
    testing::internal::CaptureStderr();
    { Logs logs(folder_.string(), unhurried()); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read("AccessLog.csv"),
              "date,time,source,site,method,resource,status,bytes,referrer,user agent\r\n");
    EXPECT_EQ(read("Event.log"), "");
    EXPECT_FALSE(fs::exists(folder_ / "Access.log")) << "off unless asked for";
}

TEST_F(LogsTest, NewLogsAreNotWorldReadableAndExistingOnesKeepTheirMode) {
    auto mode = [&](const char* name) { return fs::status(folder_ / name).permissions(); };
    LogOptions options = unhurried();
    options.combined = true;
    {
        Logs logs(folder_.string(), options);
        logs.flush();
    }
    for (const char* name : {"Event.log", "PageViews.log", "AccessLog.csv", "Access.log"}) {
        EXPECT_EQ(mode(name), fs::perms(0640)) << name;
    }
    fs::permissions(folder_ / "Event.log", fs::perms(0600));
    fs::permissions(folder_ / "AccessLog.csv", fs::perms(0644));
    {
        Logs logs(folder_.string(), options);
        logs.event("x", false);
        logs.reopen(true);
    }
    EXPECT_EQ(mode("Event.log"), fs::perms(0600));
    EXPECT_EQ(mode("AccessLog.csv"), fs::perms(0644));
}

TEST_F(LogsTest, ReopenStartsAMovedLogAnewAndSwitchesAccessLogOnAndOff) {
    Logs logs(folder_.string(), unhurried());
    logs.access({"a", "Main", "GET", "\\1", 200, 0, "", ""});
    logs.event("before", false);
    logs.flush();
    // An outside rotation moves the logs away, then asks for them to be reopened.
    fs::rename(folder_ / "AccessLog.csv", folder_ / "AccessLog.csv.1");
    fs::rename(folder_ / "Event.log", folder_ / "Event.log.1");
    logs.event("still old", false);  // logged before the reopen: goes to the moved file
    logs.reopen(true);
    logs.access({"b", "Main", "GET", "\\2", 200, 0, "", ""});
    logs.event("after", false);
    logs.flush();
    EXPECT_EQ(lines(read("AccessLog.csv.1")), 2U);
    EXPECT_NE(read("Event.log.1").find("still old"), std::string::npos);
    EXPECT_EQ(lines(read("Event.log")), 1U);
    std::string csv = read("AccessLog.csv");
    EXPECT_TRUE(csv.starts_with("date,time,")) << csv;
    EXPECT_EQ(lines(csv), 2U) << csv;
    EXPECT_EQ(lines(read("Access.log")), 1U);
    logs.reopen(false);
    logs.access({"c", "Main", "GET", "\\3", 200, 0, "", ""});
    logs.flush();
    EXPECT_EQ(lines(read("Access.log")), 1U) << "switched off";
    EXPECT_EQ(lines(read("AccessLog.csv")), 3U);
}

TEST_F(LogsTest, AccessLogLinesParseAsCombinedLogFormat) {
    // The pattern log tools use for the format.
    const std::regex combined(
        R"re(^(\S+) (\S+) (\S+) \[([\w:/]+\s[+\-]\d{4})\] "(\S+) (\S+)\s*(\S*)" (\d{3}) (\S+) "((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)"$)re");
    AccessRecord plain{"127.0.0.1", "Main", "GET", "\\a.htm", 200, 1234, "http://x/", "curl/8"};
    plain.target = "/a.htm";
    plain.protocol = "HTTP/1.1";
    AccessRecord login{"::1", "Files", "HEAD", "\\f\\b.txt", 304, 0, "", "say \"hi\" \\o/"};
    login.user = "demo user";
    login.target = "/f/b.txt";
    AccessRecord refused{"10.0.0.9", "Main", "", "", 400, 0, "", ""};
    struct Case {
        AccessRecord record;
        std::string user, request, bytes, agent;
    } cases[] = {
        {plain, "-", "GET /a.htm HTTP/1.1", "1234", "curl/8"},
        {login, "demo\\x20user", "HEAD /f/b.txt HTTP/1.1", "-", "say \\\"hi\\\" \\\\o/"},
        {refused, "-", "-", "-", "-"},
    };
    for (const auto& c : cases) {
        std::string line = combinedLogLine(c.record, {2024, 5, 6, 7, 8, 9}, -90);
        ASSERT_TRUE(line.ends_with("\n"));
        line.pop_back();
        std::smatch m;
        if (c.request == "-") {
            // No request line: the pattern of the tools that accept "-" there.
            EXPECT_NE(line.find(" \"-\" 400 - "), std::string::npos) << line;
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, m, combined)) << line;
        EXPECT_EQ(m[1], c.record.source);
        EXPECT_EQ(m[3], c.user);
        EXPECT_EQ(m[4], "06/May/2024:07:08:09 -0130");
        EXPECT_EQ(m[5].str() + " " + m[6].str() + " " + m[7].str(), c.request);
        EXPECT_EQ(m[8], std::to_string(c.record.status));
        EXPECT_EQ(m[9], c.bytes);
        EXPECT_EQ(m[11], c.agent);
    }

    // Written beside AccessLog.csv, paused and resumed with it.
    LogOptions options = unhurried();
    options.combined = true;
    Logs logs(folder_.string(), options);
    logs.access(plain);
    logs.pause(3);
    logs.access(login);
    EXPECT_EQ(lines(read("Access.log")), 1U);
    logs.resume();
    std::string written = read("Access.log");
    EXPECT_EQ(lines(written), 2U);
    std::string first = written.substr(0, written.find('\n'));
    EXPECT_TRUE(std::regex_match(first, combined)) << first;
}

TEST_F(LogsTest, LinesFromManyThreadsStayWholeAndInOrderInFewWrites) {
    std::atomic<int> writes{0};
    LogOptions options;
    options.write = [&](int fd, const char* data, size_t size) {
        ++writes;
        return ::write(fd, data, size);
    };
    Logs logs(folder_.string(), options);
    std::vector<std::thread> threads;
    const std::string long_text(3000, 'x');
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                logs.access({"10.0.0." + std::to_string(t), "Main", "GET", long_text, 200,
                             static_cast<uint64_t>(i), "", ""});
                if (i % 50 == 0) {
                    logs.event("thread " + std::to_string(t) + " at " + std::to_string(i), false);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    logs.flush();
    std::istringstream csv(read("AccessLog.csv"));
    std::string line;
    std::getline(csv, line);
    int rows = 0;
    std::map<std::string, int> lastOfThread;
    while (std::getline(csv, line)) {
        ++rows;
        ASSERT_EQ(line.rfind("2024-05-06,07:08:09,10.0.0.", 0), 0U) << line.substr(0, 60);
        size_t at = line.find(long_text + ",200,");
        ASSERT_NE(at, std::string::npos);
        std::string thread = line.substr(20, line.find(',', 20) - 20);
        int number = std::stoi(line.substr(at + long_text.size() + 5));
        auto last = lastOfThread.find(thread);
        // Each thread's rows come in the order it logged them.
        EXPECT_EQ(number, last == lastOfThread.end() ? 0 : last->second + 1) << thread;
        lastOfThread[thread] = number;
    }
    EXPECT_EQ(rows, 8 * 200);
    // 4.8 MB of rows went out in blocks, not one write each.
    EXPECT_LT(writes.load(), 8 * 200 / 4);
    // Event.log has its lines in the order the history numbered them.
    std::string events;
    for (const auto& e : logs.recentEvents()) {
        events += e.text + "\n";
    }
    EXPECT_EQ(read("Event.log"), events);
    EXPECT_EQ(lines(events), 8U * 4U);
}

TEST_F(LogsTest, ABlockIsWrittenWhenFullOrWhenItsTimeIsUp) {
    {
        // Full: written long before its hour is up.
        Logs logs(folder_.string(), unhurried(4096));
        for (int i = 0; i < 100; ++i) {
            logs.pageView("10.0.0.1", "Main", "\\page" + std::to_string(i) + ".htm");
        }
        EXPECT_TRUE(eventually([&] { return lines(read("PageViews.log")) >= 60; }))
            << read("PageViews.log").size();
    }
    {
        // Not full: written once its time is up, with no flush.
        LogOptions options;
        options.delay = std::chrono::milliseconds(50);
        Logs logs(folder_.string(), options);
        logs.event("soon", false);
        EXPECT_TRUE(
            eventually([&] { return read("Event.log").find("soon") != std::string::npos; }));
    }
}

// A disk with little room for AccessLog.csv: a write takes what fits and then fails with
// ENOSPC, as a full file system does. The other logs are written as usual.
TEST_F(LogsTest, AFolderThatCannotBeMadeIsAnError) {
    fs::create_directories(folder_.parent_path());
    platform::writeFileAtomic((folder_.parent_path() / "file").string(), "x");
    EXPECT_THROW(Logs((folder_.parent_path() / "file" / "logs").string()), platform::Error);
}

}  // namespace
}  // namespace zalvo::server
