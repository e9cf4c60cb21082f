// zalvo's logs when the file system stops taking them. A file-size limit put on the running
// server acts as a full disk does: a write takes what fits, the next one is refused. The
// logs keep whole lines only, hold what they cannot write and write it once the limit is
// lifted, with an Event.log line at both ends of every episode.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

// Sets the soft file-size limit of process `pid`; false when this system does not allow it.
bool limitFileSize(pid_t pid, rlim_t bytes) {
    rlimit old{};
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &old) != 0) {
        return false;
    }
    rlimit limit{std::min(bytes, old.rlim_max), old.rlim_max};
    return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// The resources of the rows after the header, in file order; fails the test on a line that
// is not a whole row.
std::vector<std::string> rowResources(const std::string& csv) {
    std::vector<std::string> resources;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        EXPECT_TRUE(line.size() > 40 && line[4] == '-' && line.ends_with(",,\r")) << line;
        size_t at = line.find(",GET,\\");
        resources.push_back(at == std::string::npos
                                ? line
                                : line.substr(at + 6, line.find(',', at + 6) - (at + 6)));
    }
    EXPECT_TRUE(csv.ends_with("\r\n")) << "a cut line at the end";
    return resources;
}

TEST(FullDisk, LogLinesStayWholeAndHeldLinesAreWrittenWhenSpaceReturns) {
    TempHome home;
    home.write("sites/main/small.txt", "hello\n");
    // A log of earlier days: the limit then lies far above what Event.log reaches.
    std::string earlier =
        "date,time,source,site,method,resource,status,bytes,referrer,user agent\r\n";
    while (earlier.size() < 100000) {
        earlier += "2026-01-01,00:00:00,127.0.0.1,Main,GET,\\earlier-1,404,0,,\r\n";
    }
    home.write("logs/AccessLog.csv", earlier);
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}));
    // Blocks gathered and failed writes tried again after 20 ms rather than 200 ms.
    ::setenv("ZALVO_TEST_LOG_DELAY_MS", "20", 1);
    ZalvoProcess zalvo(home.path());
    ::unsetenv("ZALVO_TEST_LOG_DELAY_MS");
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    if (!limitFileSize(zalvo.pid(), RLIM_INFINITY)) {
        GTEST_SKIP() << "prlimit is not allowed here: " << std::strerror(errno);
    }
    HttpClient client;
    int asked = 0;
    std::vector<std::string> expected;
    auto ask = [&] {
        std::string name = "missing-" + std::to_string(asked++);
        expected.push_back(name);
        EXPECT_EQ(client.get(zalvo.url("Main") + name).status, 404);
    };
    auto access = [&] { return home.read("logs/AccessLog.csv"); };
    auto events = [&] { return home.read("logs/Event.log"); };
    auto allRowsWritten = [&] {
        std::vector<std::string> rows = rowResources(access());
        return rows.size() >= expected.size() &&
               std::equal(expected.begin(), expected.end(), rows.end() - expected.size());
    };
    const std::string failed =
        "\terror\tCannot write AccessLog.csv: File too large; its lines are held until it can be "
        "written again";
    const std::string back = "\tinformation\tAccessLog.csv can be written again";

    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        ask();
        ASSERT_TRUE(waitFor(allRowsWritten, 5000)) << access().substr(earlier.size());
        // Room for one row and part of the next.
        const size_t size = access().size();
        ASSERT_TRUE(limitFileSize(zalvo.pid(), size + 100));
        for (int i = 0; i < 5; ++i) {
            ask();
        }
        ASSERT_TRUE(waitFor([&] { return countLines(events(), failed) == size_t(episode); }, 5000))
            << events();
        std::string cut = access();
        EXPECT_LE(cut.size(), size + 100);
        EXPECT_GT(cut.size(), size) << "the whole row that fitted is kept";
        rowResources(cut);  // whole rows only

        ASSERT_TRUE(limitFileSize(zalvo.pid(), RLIM_INFINITY));
        ask();
        EXPECT_TRUE(waitFor(allRowsWritten, 5000)) << access().substr(earlier.size());
        EXPECT_TRUE(waitFor([&] { return countLines(events(), back) == size_t(episode); }, 5000))
            << events();
    }
    EXPECT_EQ(rowResources(access()).size(),
              (earlier.size() > 0 ? rowResources(earlier).size() : 0) + expected.size())
        << "no row lost, none written twice";
    EXPECT_EQ(zalvo.stop(), 0) << zalvo.errors();
}

}  // namespace
}  // namespace zalvo::e2e
