// Tarrow through a loaded copy of the built plugin: what construction reads from Tarrow.xml,
// what ShutDown writes, and the check timer that GoOnline starts and GoOffline stops.

#include <QPointer>

#include "host/request.h"
#include "platform/registry.h"
#include "plugin_fixture.h"

namespace {

using tarrow::testing::Cycle;
using tarrow::testing::tarrowXml;
using zalvo::testing::LogLine;

using TarrowOnline = tarrow::testing::TarrowPlugin;

TEST_F(TarrowOnline, WithoutAFileThereIsOneCycleAtMidnightThatRanToday) {
    EXPECT_EQ(copy().progId(), "Tarrow.cCallBack");
    std::shared_ptr<platform::Object> object =
        platform::Registry::instance().create("Tarrow.cCallBack");
    plugin = platform::queryAs<zalvo::IZalvo>(object, zalvo::IID_IZalvo);
    ASSERT_NE(plugin, nullptr);

    // Requests and replies are left alone.
    zalvo::Request r{"\\a.htm", "192.0.2.7", "Main", "/srv/a.htm", 7, {1, 2}, 9, {}};
    r.passTo(*plugin);
    EXPECT_EQ(r.Resource, "\\a.htm");
    EXPECT_EQ(r.Source, "192.0.2.7");
    EXPECT_EQ(r.siteName, "Main");
    EXPECT_EQ(r.ActualPath, "/srv/a.htm");
    EXPECT_EQ(r.ReqType, 7);
    EXPECT_EQ(r.tByte, (zalvo::Bytes{1, 2}));
    EXPECT_EQ(r.Status, 9);
    std::string id = "1", header = "X: y";
    bool complete = true;
    zalvo::Bytes data{3};
    plugin->requestReply(id, complete, data, header);

    EXPECT_EQ(shutDownFile(), tarrowXml("True", {{"00:00", "2026-12-07"}}));
    EXPECT_TRUE(host->operations().empty());

    // The first run is at the first check after midnight, into a folder named by that date
    // and 00.00.
    plugin->GoOnline();
    setNow({2026, 12, 7, 23, 59, 59});
    tick();
    EXPECT_TRUE(host->operations().empty());
    setNow({2026, 12, 8, 0, 0, 20});
    tick();
    EXPECT_EQ(host->operations(),
              (std::vector<std::string>{"LogEvent", "GetLogFolder", "BeforeLogCopy1",
                                        "BeforeLogCopy2", "BeforeLogCopy3", "AfterLogCopy"}));
    EXPECT_TRUE(std::filesystem::is_directory(logs.path() / "Logs" / "2026-12-08 00.00"));
}

TEST_F(TarrowOnline, LogTimeReadsAsABooleanAndAnythingElseClearsIt) {
    struct Case {
        std::optional<std::string> stored;
        const char* loaded;
    };
    const Case cases[] = {{"True", "True"},      {"false", "False"}, {"0", "False"},
                          {"7", "True"},         {"yes", "False"},   {"", "False"},
                          {std::nullopt, "True"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        writeSettings(tarrowXml(c.stored, {{"01:00", "2026-12-01"}}));
        plugin = copy().create();
        EXPECT_EQ(shutDownFile(), tarrowXml(c.loaded, {{"01:00", "2026-12-01"}}));
    }
    EXPECT_TRUE(host->log.empty());
}

TEST_F(TarrowOnline, EveryCycleIsWrittenBackInOrderAndMissingKeysComeBackEmpty) {
    // A "Cycle" with no keys, left empty or holding text, is an empty cycle in its own place.
    writeSettings(tarrowXml("False", {{std::nullopt, std::nullopt, "\r\n\t"},
                                      {"00:00", "2026-12-01"},
                                      {std::nullopt, std::nullopt, "14:00"},
                                      {"14:30", "2026-12-06"},
                                      {std::nullopt, "2026-12-05"},
                                      {"23:15", std::nullopt}}));
    plugin = copy().create();
    EXPECT_EQ(shutDownFile(), tarrowXml("False", {{"", ""},
                                                  {"00:00", "2026-12-01"},
                                                  {"", ""},
                                                  {"14:30", "2026-12-06"},
                                                  {"", "2026-12-05"},
                                                  {"23:15", ""}}));
    EXPECT_TRUE(host->log.empty());
}

TEST_F(TarrowOnline, ChecksRunEveryThirtySecondsWhileOnlineAndShutDownKeepsTheNewDates) {
    writeSettings(tarrowXml("False", {{"14:30", "2026-12-06"}, {"", "2026-12-06"}, {"16:00", ""}}));
    setNow({2026, 12, 7, 15, 0, 0});
    plugin = copy().create();
    plugin->GoOnline();
    // The timer is the plugin object's: no window is made for it.
    EXPECT_EQ(settingsWindow(), nullptr);
    EXPECT_TRUE(checkTimer().isActive());
    EXPECT_EQ(checkTimer().interval(), 30000);

    const LogLine failure{"Error 13: Type mismatch [TimCheck_Timer]", false};
    tick();
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Cycling log files", false}, failure}));
    EXPECT_TRUE(std::filesystem::is_directory(logs.path() / "Logs" / "2026-12-07"));
    tick();
    EXPECT_EQ(host->log.size(), 3U);
    EXPECT_EQ(host->log.back(), failure);

    plugin->GoOffline();
    EXPECT_FALSE(checkTimer().isActive());
    // The first cycle's new date reaches the file at shut-down; the third never ran.
    EXPECT_EQ(shutDownFile(),
              tarrowXml("False", {{"14:30", "2026-12-07"}, {"", "2026-12-06"}, {"16:00", ""}}));
}

TEST_F(TarrowOnline, EachObjectChecksItsOwnCyclesAndItsTimerGoesWithIt) {
    writeSettings(tarrowXml("False", {{"09:00", "2026-12-06"}}));
    plugin = copy().create();
    plugin->GoOnline();
    QPointer<QTimer> first = &checkTimer();
    // A second object of the same library reads a cycle that already ran today.
    writeSettings(tarrowXml("False", {{"09:00", "2026-12-07"}}));
    auto second = copy().create();
    second->GoOnline();
    QTimer* secondTimer = nullptr;
    for (QTimer* timer : QCoreApplication::instance()->findChildren<QTimer*>("TimCheck")) {
        if (timer != first) {
            secondTimer = timer;
        }
    }
    ASSERT_NE(secondTimer, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(secondTimer, "timeout"));
    EXPECT_TRUE(host->log.empty()) << "the second object's cycle ran today";
    ASSERT_TRUE(QMetaObject::invokeMethod(first.data(), "timeout"));
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Cycling log files", false}}));

    // Released, an object takes its timer along: no tick reaches an object that is gone.
    plugin = nullptr;
    EXPECT_TRUE(first.isNull());
    second->GoOffline();
    second = nullptr;
    EXPECT_EQ(findCheckTimer(), nullptr);
}

TEST_F(TarrowOnline, AShutDownThatCannotWriteTheFileIsLogged) {
    std::filesystem::create_directories(settingsPath());
    plugin = copy().create();
    plugin->ShutDown();
    ASSERT_EQ(host->log.size(), 1U);
    EXPECT_EQ(host->log[0].text,
              "Error 75: Path/File access error: " + settingsPath() + " [IZalvo_ShutDown]");
    EXPECT_FALSE(host->log[0].isError);
    std::filesystem::remove_all(settingsPath());
}

}  // namespace
