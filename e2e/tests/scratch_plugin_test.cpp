// A plugin made from the kit alone (e2e/plugins/scratch_plugin) in the real server: its
// entry point, base, services link, error line and own folder.
#include <gtest/gtest.h>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

TEST(ScratchPlugin, LoadsAnswersLogsAndWritesInItsOwnFolder) {
    TempHome home;
    std::string plugin = installPlugin(home, "ScratchPlugin");
    home.write("sites/main/index.htm", "home");
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}, {plugin}));
    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    HttpResult hello = httpGet(zalvo.url("Main") + "hello");
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body, "<p>hello from the kit</p>");
    EXPECT_EQ(hello.header("content-type").rfind("text/html", 0), 0U)
        << hello.header("content-type");
    // A trapped error is logged and the request goes on to the server.
    EXPECT_EQ(httpGet(zalvo.url("Main") + "fail").status, 404);
    EXPECT_EQ(httpGet(zalvo.url("Main")).body, "home");
    EXPECT_EQ(zalvo.stop(SIGTERM), 0) << zalvo.errors();

    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "\tinformation\tScratch is online"), 1U) << events;
    EXPECT_EQ(countLines(events, "\terror\tError 53: File not found [Scratch]"), 1U) << events;
    EXPECT_EQ(home.read("plugins/ScratchPlugin/bye.txt"), "bye");
}

}  // namespace
}  // namespace zalvo::e2e
