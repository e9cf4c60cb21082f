// The schedule check and the archive run of one modMain, on the copy of the module linked
// into this test program (apart from any loaded Tarrow.so). Nothing here reads or writes
// Tarrow.xml: the state is set directly, the clock is set by the test, and the host is a TestHost
// whose log folder is a scratch folder.

#include "mod_main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "host/testing/test_host.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace {

namespace fs = std::filesystem;
using platform::DateTime;
using zalvo::testing::LogLine;

const char* const kLogs[] = {"Event.log", "PageViews.log", "AccessLog.csv"};
const std::vector<std::string> kRunCalls = {"LogEvent",       "GetLogFolder",   "BeforeLogCopy1",
                                            "BeforeLogCopy2", "BeforeLogCopy3", "AfterLogCopy"};

DateTime at(int year, int month, int day, int hour, int minute, int second) {
    return DateTime{year, month, day, hour, minute, second};
}

class ModMain : public ::testing::Test {
  protected:
    void SetUp() override {
        host = zalvo::testing::installTestHost();
        host->logFolder = scratch.path().string();
        modMain.host.attach(host);
        modMain.LogTime = true;
        setCycles({{"00:00", ""}});
        setNow(at(2026, 12, 7, 0, 0, 30));
    }
    void TearDown() override {
        platform::setClock({});
        modMain.host.release();
        setCycles({});
    }

    void setNow(DateTime t) {
        now = t;
        platform::setClock([this] { return now; });
    }

    void setCycles(const std::vector<std::pair<std::string, std::string>>& cycles) {
        modMain.CycleTime.assign(1, "");
        modMain.CycleLastRun.assign(1, "");
        for (const auto& [time, lastRun] : cycles) {
            modMain.CycleTime.push_back(time);
            modMain.CycleLastRun.push_back(lastRun);
        }
    }

    // The three logs in the log folder, each holding its own name and `extra`.
    void writeLogs(const std::string& extra = "") const {
        for (const char* name : kLogs) {
            scratch.write(name, std::string(name) + " line\n" + extra);
        }
    }

    tarrow::modMain modMain;

    fs::path archive(const std::string& folder) const { return scratch.path() / "Logs" / folder; }

    // The names in a folder, sorted.
    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    size_t runs() const {
        return static_cast<size_t>(
            std::count(host->log.begin(), host->log.end(), LogLine{"Cycling log files", false}));
    }

    platform::testing::ScratchFolder scratch{"tarrow-logs"};
    std::shared_ptr<zalvo::testing::TestHost> host;
    DateTime now;
};

TEST_F(ModMain, ACycleIsDueOnceADayAtTheFirstCheckAtOrAfterItsTime) {
    struct Case {
        const char* cycleTime;
        const char* lastRun;
        DateTime now;
        bool due;
    };
    const Case cases[] = {
        {"14:30", "2026-12-06", at(2026, 12, 7, 14, 29, 59), false},
        {"14:30", "2026-12-06", at(2026, 12, 7, 14, 30, 0), true},
        // Online after the time on a day without a run: the first check runs it.
        {"14:30", "2026-12-06", at(2026, 12, 7, 15, 0, 0), true},
        {"14:30", "", at(2026, 12, 7, 23, 59, 59), true},
        {"14:30", "2026-12-07", at(2026, 12, 7, 15, 0, 0), false},
        // Whole minutes on both sides: the cycle's seconds do not count.
        {"14:30:45", "2026-12-06", at(2026, 12, 7, 14, 30, 10), true},
        {"2:30 PM", "2026-12-06", at(2026, 12, 7, 14, 30, 0), true},
        {"2:30 PM", "2026-12-06", at(2026, 12, 7, 2, 30, 0), false},
        {"7:05", "2026-12-06", at(2026, 12, 7, 7, 4, 59), false},
        {"7:05", "2026-12-06", at(2026, 12, 7, 7, 5, 0), true},
        // The default cycle: last run today, so the first run is after the next midnight.
        {"00:00", "2026-12-07", at(2026, 12, 7, 23, 59, 59), false},
        {"00:00", "2026-12-07", at(2026, 12, 8, 0, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cycleTime) + " last run '" + c.lastRun + "' at " +
                     platform::formatGeneralDate(c.now));
        host->log.clear();
        setCycles({{c.cycleTime, c.lastRun}});
        setNow(c.now);
        modMain.CheckCycles();
        EXPECT_EQ(runs(), c.due ? 1U : 0U);
        EXPECT_EQ(modMain.CycleLastRun[1], c.due ? platform::formatShortDate(c.now) : c.lastRun);
        // A second check in the same day never runs it again.
        modMain.CheckCycles();
        EXPECT_EQ(runs(), c.due ? 1U : 0U);
    }
}

TEST_F(ModMain, ACycleWithoutATimeFailsEveryCheckAndHidesTheCyclesAfterIt) {
    setCycles({{"10:00", "2026-12-06"}, {"", "2026-12-06"}, {"11:00", "2026-12-06"}});
    setNow(at(2026, 12, 7, 12, 0, 0));
    const LogLine failure{"Error 13: Type mismatch [TimCheck_Timer]", false};

    modMain.CheckCycles();
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Cycling log files", false}, failure}));
    modMain.CheckCycles();
    EXPECT_EQ(host->log.back(), failure);
    EXPECT_EQ(runs(), 1U);
    EXPECT_EQ(modMain.CycleLastRun,
              (std::vector<std::string>{"", "2026-12-07", "2026-12-06", "2026-12-06"}));
}

TEST_F(ModMain, TwoCyclesAtOneTimeRunTwiceIntoTheSameFolder) {
    writeLogs();
    setCycles({{"14:30", "2026-12-06"}, {"14:30", "2026-12-06"}});
    setNow(at(2026, 12, 7, 14, 30, 5));
    modMain.CheckCycles();

    std::vector<std::string> twice = kRunCalls;
    twice.insert(twice.end(), kRunCalls.begin(), kRunCalls.end());
    EXPECT_EQ(host->operations(), twice);
    EXPECT_EQ(namesIn(scratch.path() / "Logs"), (std::vector<std::string>{"2026-12-07 14.30"}));
    EXPECT_EQ(namesIn(archive("2026-12-07 14.30")),
              (std::vector<std::string>{"AccessLog.csv", "Event.log", "PageViews.log"}));
}

TEST_F(ModMain, ARunCopiesTheThreeLogsBetweenTheHostsPauseAndResume) {
    writeLogs("more\n");
    setNow(at(2026, 12, 7, 0, 0, 40));
    modMain.RunCycle();

    EXPECT_EQ(host->operations(), kRunCalls);
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Cycling log files", false}}));
    for (const char* name : kLogs) {
        SCOPED_TRACE(name);
        const std::string copy = (archive("2026-12-07 00.00") / name).string();
        EXPECT_EQ(platform::readFile(copy), std::string(name) + " line\nmore\n");
        // The logs stay where they are.
        EXPECT_EQ(platform::readFile((scratch.path() / name).string()),
                  std::string(name) + " line\nmore\n");
    }

    // Without the time the folder is the date alone; a second run that day replaces its files.
    modMain.LogTime = false;
    modMain.RunCycle();
    writeLogs("newer\n");
    scratch.write("PageViews.log", "");
    fs::remove(scratch.path() / "AccessLog.csv");
    modMain.RunCycle();
    EXPECT_EQ(platform::readFile((archive("2026-12-07") / "Event.log").string()),
              "Event.log line\nnewer\n");
    EXPECT_EQ(platform::readFile((archive("2026-12-07") / "PageViews.log").string()), "");
    // A missing log is not copied, without a line; the earlier copy stays.
    EXPECT_EQ(platform::readFile((archive("2026-12-07") / "AccessLog.csv").string()),
              "AccessLog.csv line\nmore\n");
    EXPECT_EQ(runs(), 3U);
    EXPECT_EQ(host->log.size(), 3U);
}

TEST_F(ModMain, TheServersAccessLogForLogToolsIsCopiedWithTheOthersWhenPresent) {
    writeLogs();
    scratch.write(
        "Access.log",
        "127.0.0.1 - - [07/Dec/2026:00:00:01 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"-\"\n");
    setNow(at(2026, 12, 7, 0, 0, 40));
    modMain.RunCycle();
    EXPECT_EQ(host->operations(), kRunCalls);
    EXPECT_EQ(
        namesIn(archive("2026-12-07 00.00")),
        (std::vector<std::string>{"Access.log", "AccessLog.csv", "Event.log", "PageViews.log"}));
    EXPECT_EQ(platform::readFile((archive("2026-12-07 00.00") / "Access.log").string()),
              platform::readFile((scratch.path() / "Access.log").string()));
}

TEST_F(ModMain, ALogFolderWhereLogsCannotBeMadeGivesTwoLinesAndStillResumes) {
    // A log folder that is a file: neither "Logs" nor the dated folder can be made.
    scratch.write("not-a-folder", "x");
    const std::string base = (scratch.path() / "not-a-folder").string();
    host->logFolder = base;
    modMain.RunCycle();

    EXPECT_EQ(
        host->operations(),
        (std::vector<std::string>{"LogEvent", "GetLogFolder", "LogEvent", "BeforeLogCopy1",
                                  "BeforeLogCopy2", "BeforeLogCopy3", "LogEvent", "AfterLogCopy"}));
    EXPECT_EQ(
        host->log,
        (std::vector<LogLine>{
            {"Cycling log files", false},
            {"Error 76: Path not found: " + base + "/Logs [MakeDir]", false},
            {"Error 76: Path not found: " + base + "/Logs/2026-12-07 00.00 [MakeDir]", false}}));
    EXPECT_EQ(namesIn(scratch.path()), (std::vector<std::string>{"not-a-folder"}));
}

TEST_F(ModMain, ArchiveFoldersAreNeverMadeOrUsedThroughLinks) {
    const std::string dated = "2026-12-07 00.00";
    auto refused = [](const fs::path& path, const char* how) {
        return LogLine{"Error 75: Path/File access error: " + path.string() + " " + how +
                           ", which archive folders never follow [MakeDir]",
                       false};
    };
    struct Case {
        const char* name;
        // Lays out the log folder `base`; `elsewhere` is a folder outside it.
        std::function<void(const fs::path& base, const fs::path& elsewhere)> layout;
        std::function<std::vector<LogLine>(const fs::path& base)> errors;
    };
    const Case cases[] = {
        {"Logs is a link",
         [](const fs::path& base, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, base / "Logs");
         },
         [&](const fs::path& base) {
             return std::vector<LogLine>{
                 refused(base / "Logs", "is a symbolic link"),
                 refused(base / "Logs" / dated, "lies behind a symbolic link")};
         }},
        {"Logs is a link to nothing",
         [](const fs::path& base, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere / "made", base / "Logs");
         },
         [&](const fs::path& base) {
             return std::vector<LogLine>{
                 refused(base / "Logs", "is a symbolic link"),
                 refused(base / "Logs" / dated, "lies behind a symbolic link")};
         }},
        {"the dated folder is a link",
         [&](const fs::path& base, const fs::path& elsewhere) {
             fs::create_directory(base / "Logs");
             fs::create_directory_symlink(elsewhere, base / "Logs" / dated);
         },
         [&](const fs::path& base) {
             return std::vector<LogLine>{refused(base / "Logs" / dated, "is a symbolic link")};
         }},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = scratch.path() / ("base" + std::to_string(k));
        const fs::path elsewhere = scratch.path() / ("elsewhere" + std::to_string(k++));
        fs::create_directories(base);
        fs::create_directories(elsewhere);
        for (const char* name : kLogs) {
            platform::writeFileAtomic((base / name).string(), name, 0644);
        }
        c.layout(base, elsewhere);
        host = zalvo::testing::installTestHost();
        host->logFolder = base.string();
        modMain.host.attach(host);
        modMain.RunCycle();
        std::vector<LogLine> expected{{"Cycling log files", false}};
        for (const LogLine& line : c.errors(base)) {
            expected.push_back(line);
        }
        EXPECT_EQ(host->log, expected);
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is written where a link leads";
        EXPECT_EQ(host->operations().back(), "AfterLogCopy");
    }

    // A log folder reached through a link of its own path is the owner's choice: archived
    // in the folder it leads to.
    const fs::path real = scratch.path() / "real";
    fs::create_directories(real);
    platform::writeFileAtomic((real / "Event.log").string(), "events", 0644);
    fs::create_directory_symlink(real, scratch.path() / "via-link");
    host = zalvo::testing::installTestHost();
    host->logFolder = (scratch.path() / "via-link").string();
    modMain.host.attach(host);
    modMain.RunCycle();
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Cycling log files", false}}));
    EXPECT_EQ(platform::readFile((real / "Logs" / dated / "Event.log").string()), "events");
}

TEST_F(ModMain, AFailedRunIsLoggedAndNeverLeavesTheLogsPaused) {
    writeLogs();
    struct Case {
        const char* failing;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // Nothing was paused yet: the run ends there.
        {"GetLogFolder", {"LogEvent", "GetLogFolder", "LogEvent"}},
        // The host may hold the first log already: it is told to resume.
        {"BeforeLogCopy2",
         {"LogEvent", "GetLogFolder", "BeforeLogCopy1", "BeforeLogCopy2", "LogEvent",
          "AfterLogCopy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        host = zalvo::testing::installTestHost();
        host->logFolder = scratch.path().string();
        modMain.host.attach(host);
        host->failWith(c.failing, platform::Error(platform::err::PermissionDenied, "x"));
        modMain.RunCycle();
        EXPECT_EQ(host->operations(), c.calls);
        EXPECT_EQ(host->log,
                  (std::vector<LogLine>{{"Cycling log files", false},
                                        {"Error 70: Permission denied [RunCycle]", false}}));
        EXPECT_FALSE(fs::exists(archive("2026-12-07 00.00")));
    }

    // Without a host the run ends at once.
    modMain.host.release();
    modMain.RunCycle();
}

TEST_F(ModMain, MakeDirMakesOneLevelAndLeavesWhatExists) {
    scratch.write("file", "kept");
    modMain.MakeDir((scratch.path() / "new").string());
    modMain.MakeDir((scratch.path() / "new").string());
    modMain.MakeDir((scratch.path() / "file").string());
    EXPECT_TRUE(fs::is_directory(scratch.path() / "new"));
    EXPECT_EQ(platform::readFile((scratch.path() / "file").string()), "kept");
    EXPECT_TRUE(host->log.empty());

    const std::string deep = (scratch.path() / "a" / "b").string();
    modMain.MakeDir(deep);
    EXPECT_EQ(host->log,
              (std::vector<LogLine>{{"Error 76: Path not found: " + deep + " [MakeDir]", false}}));
}

TEST_F(ModMain, CopyIfExistsCopiesOnlyOrdinaryFilesAndLeavesNothingBehind) {
    const fs::path from = scratch.path() / "from";
    const fs::path to = scratch.path() / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    scratch.write("from/plain.log", "plain");
    scratch.write("from/.hidden.log", "hidden");
    fs::create_symlink(from / "plain.log", from / "link.log");
    fs::create_symlink(from / "missing", from / "dangling.log");
    fs::create_directories(from / "folder.log");
    ASSERT_EQ(::mkfifo((from / "fifo.log").c_str(), 0600), 0);
    scratch.write("to/replaced.log", "old content, longer than the new one");

    struct Case {
        const char* source;
        const char* destination;
        std::optional<std::string> copied;
    };
    const Case cases[] = {
        {"plain.log", "plain.log", "plain"},
        {"link.log", "link.log", "plain"},
        {"plain.log", "replaced.log", "plain"},
        {".hidden.log", "hidden.log", std::nullopt},
        {"dangling.log", "dangling.log", std::nullopt},
        {"folder.log", "folder.log", std::nullopt},
        {"fifo.log", "fifo.log", std::nullopt},  // would block a reader that opened it plainly
        {"missing.log", "missing.log", std::nullopt},
        {"plain.log", "no-such-folder/plain.log", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        modMain.CopyIfExists((from / c.source).string(), (to / c.destination).string());
        if (c.copied) {
            EXPECT_EQ(platform::readFile((to / c.destination).string()), *c.copied);
        } else {
            EXPECT_FALSE(fs::exists(to / c.destination));
        }
    }
    EXPECT_EQ(namesIn(to), (std::vector<std::string>{"link.log", "plain.log", "replaced.log"}));
    EXPECT_TRUE(host->log.empty());
}

}  // namespace
