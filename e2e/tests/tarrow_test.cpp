// Tarrow in the real server: a run archives the three logs while requests are being served,
// and no log line is lost across the server's pause and resume.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

namespace fs = std::filesystem;

// The archive folders under the home's log folder.
std::vector<fs::path> archives(const TempHome& home) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(home.file("logs/Logs"), ignored)) {
        found.push_back(entry.path());
    }
    return found;
}

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Tarrow, ARunArchivesTheLogsWhileRequestsAreServedAndLosesNoLine) {
    TempHome home;
    std::string plugin = installPlugin(home, "Tarrow");
    // A cycle that has never run: due at the first check, which the server's environment
    // makes come half a second after the start instead of thirty.
    home.write("plugins/Tarrow/Tarrow.xml",
               "<Tarrow><LogTime>True</LogTime><Cycle><CycleTime>00:00</CycleTime>"
               "<CycleLastRun></CycleLastRun></Cycle></Tarrow>");
    home.write("sites/main/index.htm", "<p>page</p>");
    home.write("sites/main/notes.txt", "notes");
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}, {plugin}));
    // Logs of some megabytes from earlier days make the copy take long enough for requests
    // to arrive while the logs are paused.
    const size_t earlier = 100000;
    std::string accessRows =
        "date,time,source,site,method,resource,status,bytes,referrer,user agent\n";
    std::string pageRows;
    for (size_t i = 0; i < earlier; ++i) {
        accessRows += "2026-01-01,00:00:00,127.0.0.1,Main,GET,\\index.htm,200,11,,earlier\n";
        pageRows += "2026-01-01 00:00:00\t127.0.0.1\tMain\t\\index.htm\n";
    }
    home.write("logs/AccessLog.csv", accessRows);
    home.write("logs/PageViews.log", pageRows);
    ::setenv("TARROW_CHECK_PERIOD_MS", "500", 1);
    ZalvoProcess zalvo(home.path());
    ::unsetenv("TARROW_CHECK_PERIOD_MS");
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();

    // Two clients ask for a page and a text file in turn until the run is over.
    std::atomic<bool> stop{false};
    std::atomic<size_t> pages{0}, files{0}, failed{0};
    auto client = [&] {
        HttpClient http;
        for (size_t i = 0; !stop; ++i) {
            const bool page = i % 2 == 0;
            HttpResult r = http.get(zalvo.url("Main") + (page ? "index.htm" : "notes.txt"));
            (r.status == 200 ? (page ? pages : files) : failed)++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    std::vector<std::thread> clients;
    clients.emplace_back(client);
    clients.emplace_back(client);
    const bool archived = waitFor(
        [&] {
            auto found = archives(home);
            return found.size() == 1 && fs::exists(found[0] / "AccessLog.csv") &&
                   fs::exists(found[0] / "PageViews.log") && fs::exists(found[0] / "Event.log");
        },
        15000);
    // Requests go on after the run, into the resumed logs: a few more of each kind.
    const size_t pagesBefore = pages, filesBefore = files;
    const bool servedAfter =
        waitFor([&] { return pages >= pagesBefore + 3 && files >= filesBefore + 3; }, 5000);
    stop = true;
    for (auto& t : clients) {
        t.join();
    }
    ASSERT_TRUE(archived) << "no archive after 15 seconds";
    EXPECT_TRUE(servedAfter) << "no requests answered after the run";
    EXPECT_EQ(zalvo.stop(SIGTERM), 0) << zalvo.errors();
    EXPECT_EQ(failed, 0U);

    const fs::path archive = archives(home).at(0);
    EXPECT_TRUE(std::regex_match(archive.filename().string(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}\.\d{2})")))
        << archive;
    struct Log {
        const char* name;
        std::optional<size_t> lines;  // in the live log once the server has stopped
    };
    const std::string events = home.read("logs/Event.log");
    const Log logs[] = {
        {"AccessLog.csv", 1 + earlier + pages + files},  // the header row, then the rows
        {"PageViews.log", earlier + pages},
        {"Event.log", std::nullopt},
    };
    for (const Log& log : logs) {
        SCOPED_TRACE(log.name);
        const std::string live = home.read(std::string("logs/") + log.name);
        const std::string copy =
            home.read("logs/Logs/" + archive.filename().string() + "/" + log.name);
        if (log.lines) {
            EXPECT_EQ(lineCount(live), *log.lines);
        }
        // The archive is the log as it stood when the server paused it: what came later was
        // held and appended after it, so the copy is where the live log begins.
        EXPECT_FALSE(copy.empty());
        EXPECT_LT(copy.size(), live.size());
        EXPECT_EQ(live.compare(0, copy.size(), copy), 0);
    }
    EXPECT_EQ(countLines(events, "\tinformation\tCycling log files"), 1U) << events;
    // Shut-down wrote the run's date as the cycle's last run.
    const std::string settings = home.read("plugins/Tarrow/Tarrow.xml");
    EXPECT_NE(settings.find("<CycleLastRun>" + archive.filename().string().substr(0, 10) +
                            "</CycleLastRun>"),
              std::string::npos)
        << settings;
}

}  // namespace
}  // namespace zalvo::e2e
