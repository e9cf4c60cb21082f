// Morvit in the real server: a rewrite end to end, and its settings written at shut-down.
#include <gtest/gtest.h>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

TEST(Morvit, RewritesEndToEndAndWritesItsSettingsAtShutDown) {
    TempHome home;
    std::string plugin = installPlugin(home, "Morvit");
    const std::string table =
        "<Morvit><Entry><From>\\old.htm</From><To>\\new.htm</To></Entry></Morvit>";
    home.write("plugins/Morvit/Morvit.xml", table);
    home.write("sites/main/new.htm", "<p>the new page</p>");
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}, {plugin}));
    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    HttpResult r = httpGet(zalvo.url("Main") + "OLD.htm");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>the new page</p>");
    EXPECT_EQ(httpGet(zalvo.url("Main") + "old.html").status, 404) << "whole names only";
    EXPECT_EQ(zalvo.stop(SIGTERM), 0) << zalvo.errors();
    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "\tinformation\tModified URL from \"\\old.htm\" to \"\\new.htm\""),
              1U)
        << events;
    std::string saved = home.read("plugins/Morvit/Morvit.xml");
    EXPECT_NE(saved, table) << "written anew at shut-down";
    EXPECT_NE(saved.find("\\old.htm"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\\new.htm"), std::string::npos) << saved;
    std::string access = home.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",GET,\\new.htm,200,"), 1U) << access;
}

}  // namespace
}  // namespace zalvo::e2e
