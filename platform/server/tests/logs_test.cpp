#include "core/logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace zalvo::server {
namespace {

namespace fs = std::filesystem;

TEST(SanitiseLogText, ReplacesWhatCouldBreakOrForgeALine) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\r\nfake line", "a??fake line"},
        {"tab\there", "tab?here"},
        {std::string("nul\0x", 5), "nul?x"},
        {"esc\x1b[31m", "esc?[31m"},
        {"del\x7f", "del?"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"c1\xC2\x85next", "c1?next"},  // NEL
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls?ps?"},
        {"bad\xFFutf\xC3", "bad?utf?"},
        {"\xC0\xAE", "??"},  // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitiseLogText(c.in), c.out) << c.in;
    }
}

TEST(Csv, QuotesFieldsAsNeeded) {
    EXPECT_EQ(csvField("plain"), "plain");
    EXPECT_EQ(csvField(""), "");
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvField("line\nbreak"), "\"line\nbreak\"");
    EXPECT_EQ(csvField(" padded"), "\" padded\"");
    EXPECT_EQ(csvRow({"a", "b,c", ""}), "a,\"b,c\",\r\n");
    // A cell a spreadsheet would run as a formula starts with a quotation mark.
    EXPECT_EQ(csvField("=HYPERLINK(\"x\")"), "\"'=HYPERLINK(\"\"x\"\")\"");
    EXPECT_EQ(csvField("+1"), "'+1");
    EXPECT_EQ(csvField("-2+3"), "'-2+3");
    EXPECT_EQ(csvField("@SUM(A1)"), "'@SUM(A1)");
    EXPECT_EQ(csvField("a=b"), "a=b");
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
    platform::testing::ScratchFolder scratch_{"zalvo-logs"};
    // Two levels that do not exist yet.
    fs::path folder_ = scratch_.path() / "missing" / "nested";
};

TEST_F(LogsTest, WritesTheThreeLogs) {
    Logs logs(folder_.string());
    logs.event("Started", false);
    logs.event("Broken\r\nfake line", true);
    logs.pageView("127.0.0.1", "Main", "\\index.htm");
    logs.access({"127.0.0.1", "Main", "GET", "\\a,b.htm", 200, 12, "", "curl \"x\""});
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
    Logs logs(folder_.string());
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

TEST_F(LogsTest, LinesFromManyThreadsStayWhole) {
    Logs logs(folder_.string());
    std::vector<std::thread> threads;
    const std::string long_text(3000, 'x');
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                logs.access({"10.0.0." + std::to_string(t), "Main", "GET", long_text, 200,
                             static_cast<uint64_t>(i), "", ""});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream csv(read("AccessLog.csv"));
    std::string line;
    std::getline(csv, line);
    int rows = 0;
    while (std::getline(csv, line)) {
        ++rows;
        ASSERT_EQ(line.rfind("2024-05-06,07:08:09,10.0.0.", 0), 0U) << line.substr(0, 60);
        ASSERT_NE(line.find(long_text + ",200,"), std::string::npos);
    }
    EXPECT_EQ(rows, 8 * 200);
}

TEST_F(LogsTest, AFolderThatCannotBeMadeIsAnError) {
    fs::create_directories(folder_.parent_path());
    platform::writeFileAtomic((folder_.parent_path() / "file").string(), "x");
    EXPECT_THROW(Logs((folder_.parent_path() / "file" / "logs").string()), platform::Error);
}

}  // namespace
}  // namespace zalvo::server
