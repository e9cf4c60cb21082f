// Selvane as the host sees it: a scratch copy of Selvane.so loaded through its entry point,
// the test host as its services object and the scripted KVX library in place of the real one.
// Here: making the plugin, going online and offline, and two objects of one library.
#include <gtest/gtest.h>

#include <memory>

#include "mod_main.h"
#include "platform/errors.h"
#include "platform/testing.h"
#include "plugin_fixture.h"

namespace selvane {
namespace {

using platform::TextArray;
using platform::Variant;
using platform::testing::errorOf;
using testing::ScriptedNode;
using zalvo::testing::LogLine;

TEST_F(Selvane, ConstructionMakesTheNodeAndRegistersBothProceduresWithoutListening) {
    auto plugin = create();
    ASSERT_EQ(kvx->nodes.size(), 1u);
    EXPECT_EQ(node().operations(), (std::vector<std::string>{"CreateRemoteProc", "CreateRemoteProc",
                                                             "Register", "Register"}));
    EXPECT_EQ(node().calls[2].arguments, (std::vector<Variant>{Variant("CONSOLE"), Variant(0)}));
    EXPECT_EQ(node().calls[3].arguments, (std::vector<Variant>{Variant("SITELIST"), Variant(0)}));
    // The first procedure made is CONSOLE's.
    EXPECT_EQ(node().procs[0]->name, "CONSOLE");
    EXPECT_TRUE(host->log.empty());
}

TEST_F(Selvane, ConstructionFailsWhenAnObjectCannotBeMade) {
    kvx->infoFails = true;
    EXPECT_EQ(errorOf([&] { create(); }), platform::err::CannotCreateObject);
    kvx->infoFails = false;
    zalvo::testing::removeTestHost();
    EXPECT_EQ(errorOf([&] { create(); }), platform::err::CannotCreateObject);
}

TEST_F(Selvane, GoOnlineConfiguresAddsEverySiteAndListens) {
    struct Case {
        const char* name;
        TextArray sites;
        bool listens;
        int32_t port;  // the port the node uses
        std::vector<std::string> added;
        LogLine line;
    };
    const Case cases[] = {
        {"two sites",
         TextArray{0, {"", "Main", "Docs"}},
         true,
         8080,
         {"Main http://127.0.0.1:8000/", "Docs http://127.0.0.1:8001/"},
         {"Selvane listening on port 8080", false}},
        // Upper bound 0: no site, still configured and asked to listen.
        {"no site", TextArray{0, {""}}, true, 8080, {}, {"Selvane listening on port 8080", false}},
        // KVX_PORT moved the node: the lines name the port it uses.
        {"another port",
         TextArray{0, {""}},
         true,
         8180,
         {},
         {"Selvane listening on port 8180", false}},
        {"listen fails",
         TextArray{0, {"", "Main"}},
         false,
         8180,
         {"Main http://127.0.0.1:8000/"},
         {"Selvane failed to listen on port 8180", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = zalvo::testing::installTestHost();
        host->siteList = c.sites;
        host->siteInfo = {{1, "Main http://127.0.0.1:8000/"}, {2, "Docs http://127.0.0.1:8001/"}};
        auto plugin = create();
        node().listenSucceeds = c.listens;
        node().listenPort = c.port;
        node().calls.clear();
        plugin->GoOnline();
        std::vector<std::string> expected{"Configure"};
        expected.insert(expected.end(), c.added.size(), "AddSite");
        expected.push_back("Listen");
        EXPECT_EQ(node().operations(), expected);
        EXPECT_EQ(node().calls[0].arguments,
                  (std::vector<Variant>{Variant("Zalvo Web Server"), Variant(8080), Variant(2),
                                        Variant("ZALVO"), Variant(""), Variant("")}));
        for (size_t i = 0; i < c.added.size(); ++i) {
            EXPECT_EQ(node().calls[1 + i].arguments[0], Variant(c.added[i]));
        }
        EXPECT_EQ(node().calls.back().arguments[0], Variant(0));
        EXPECT_EQ(host->log, std::vector<LogLine>{c.line});
    }
}

TEST_F(Selvane, GoOfflineAndShutDownDisconnect) {
    for (bool succeeds : {true, false}) {
        host->log.clear();
        auto plugin = online();
        node().disconnectSucceeds = succeeds;
        host->log.clear();
        node().calls.clear();
        plugin->GoOffline();
        EXPECT_EQ(node().operations(), std::vector<std::string>{"Disconnect"});
        EXPECT_EQ(host->log,
                  (std::vector<LogLine>{succeeds ? LogLine{"Selvane offline", false}
                                                 : LogLine{"Selvane failed to go offline", true}}));
        // Close follows even a failed Disconnect; nothing is logged.
        node().calls.clear();
        host->log.clear();
        plugin->ShutDown();
        EXPECT_EQ(node().operations(), (std::vector<std::string>{"Disconnect", "Close"}));
        EXPECT_TRUE(host->log.empty());
    }
}

TEST_F(Selvane, GoOnlineForgetsThePendingRequests) {
    auto plugin = online();
    node().fileRequest("\\a", "n", "r", Variant(TextArray{0, {"s"}}));
    plugin->GoOffline();
    reply(*plugin, "r", false, "still pending after GoOffline");
    EXPECT_EQ(node().replies.size(), 1u);
    plugin->GoOnline();
    reply(*plugin, "r", true, "dropped");
    EXPECT_EQ(node().replies.size(), 1u);
}

// Two objects of one library: each has its node and its table, and a released object takes
// its events with it.
TEST_F(Selvane, EachObjectKeepsANodeAndATableOfItsOwn) {
    auto first = online();
    auto second = online();
    ASSERT_EQ(kvx->nodes.size(), 2u);
    ScriptedNode& firstNode = *kvx->nodes[0];
    ScriptedNode& secondNode = *kvx->nodes[1];
    firstNode.fileRequest("\\a", "n1", "r", Variant(TextArray{0, {"s"}}));
    ASSERT_EQ(host->submitted.size(), 1u);
    // The second object has no record "r": its reply goes nowhere.
    reply(*second, "r", true, "not mine");
    EXPECT_TRUE(firstNode.replies.empty());
    EXPECT_TRUE(secondNode.replies.empty());
    reply(*first, "r", true, "mine");
    ASSERT_EQ(firstNode.replies.size(), 1u);
    EXPECT_EQ(firstNode.replies[0].nodeID, "n1");
    EXPECT_TRUE(secondNode.replies.empty());

    // The second object's GoOnline did not reset the first one's table.
    secondNode.fileRequest("\\b", "n2", "q", Variant(TextArray{0, {"s"}}));
    second->GoOnline();
    firstNode.fileRequest("\\a", "n1", "r2", Variant(TextArray{0, {"s"}}));
    reply(*first, "r2", true, "kept");
    EXPECT_EQ(firstNode.replies.size(), 2u);

    // Once released (the host let go of its requests too), an object's node raises its
    // events to nobody.
    EXPECT_EQ(host->submitted.size(), 3u);
    host->submitted.clear();
    host->calls.clear();
    second.reset();
    EXPECT_FALSE(secondNode.fileRequest("\\b", "n2", "late", Variant(TextArray{0, {"s"}})));
    EXPECT_TRUE(host->submitted.empty());
}

}  // namespace
}  // namespace selvane
