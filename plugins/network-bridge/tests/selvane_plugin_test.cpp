// Selvane as the host sees it: a scratch copy of Selvane.so loaded through its entry point,
// the test host as its services object and the scripted KVX library in place of the real one.
// The test program shares one copy; each plugin object has state of its own.

#include <gtest/gtest.h>

#include <memory>

#include "host/testing/plugin_test.h"
#include "mod_main.h"
#include "platform/errors.h"
#include "platform/testing.h"
#include "scripted_kvx.h"

namespace selvane {
namespace {

using platform::TextArray;
using platform::Variant;
using platform::testing::errorOf;
using testing::ScriptedNode;
using zalvo::testing::LogLine;
using zalvo::testing::ReplyPiece;

class Selvane : public zalvo::testing::PluginTest<"Selvane"> {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        kvx = testing::installScriptedKvx();
    }
    void TearDown() override {
        PluginTest::TearDown();
        testing::restoreKvx();
    }

    // A plugin that went online with the sites of the test host.
    std::shared_ptr<zalvo::IZalvo> online() {
        auto plugin = create();
        plugin->GoOnline();
        return plugin;
    }
    ScriptedNode& node() { return kvx->node(); }
    void reply(zalvo::IZalvo& plugin, std::string identifier, bool complete, std::string data,
               std::string header = "") {
        zalvo::Bytes bytes(data.begin(), data.end());
        plugin.requestReply(identifier, complete, bytes, header);
    }

    std::shared_ptr<testing::ScriptedKvx> kvx;
};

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

TEST_F(Selvane, FileRequestsAreSubmittedWithTheirSourceAndHeaderText) {
    auto plugin = online();
    node().lookupRecords = {{"n3", "192.0.2.3:5000", 0, "peer", 1, "T", 0, "1.0"},
                            {"n3", "192.0.2.4:5000", 0, "other", 1, "T", 0, "1.0"}};
    struct Case {
        const char* name;
        Variant metadata;
        std::string source, headerText;
        bool fromLookup;
    };
    const Case cases[] = {
        {"three elements", Variant(TextArray{0, {"10.0.0.1", "Host: Main", "Accept: */*"}}),
         "10.0.0.1", "Host: Main\r\nAccept: */*", false},
        {"one element", Variant(TextArray{0, {"10.0.0.2"}}), "10.0.0.2", "", false},
        {"no metadata", Variant(), "192.0.2.3:5000", "", true},
    };
    // Every request is looked up: the server counts failed logins per real address and node.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->submitted.clear();
        node().calls.clear();
        EXPECT_TRUE(node().fileRequest("\\docs\\a.txt", "n3", "r1", c.metadata));
        ASSERT_EQ(host->submitted.size(), 1u);
        const auto& s = host->submitted[0];
        EXPECT_EQ(s.plugin, plugin);
        EXPECT_EQ(s.resource, "\\docs\\a.txt");
        EXPECT_EQ(s.source, c.source);
        EXPECT_EQ(s.headerLines, c.headerText);
        EXPECT_EQ(s.protocol, "KVX/2.5");
        EXPECT_EQ(s.identifier, "r1");
        EXPECT_EQ(s.peer, "192.0.2.3 node n3") << "never the source it claims";
        EXPECT_EQ(node().operations(), std::vector<std::string>{"LookupNode"});
        EXPECT_EQ(node().calls[0].arguments, (std::vector<Variant>{Variant("n3"), Variant(true)}));
    }
    EXPECT_EQ(host->operations().back(), "SubmitRequestFrom");
    // A node the lookup does not know (gone meanwhile) is still told apart by its identifier.
    node().lookupRecords.clear();
    host->submitted.clear();
    node().fileRequest("\\a", "n4", "r2", Variant(TextArray{0, {"10.0.0.1"}}));
    ASSERT_EQ(host->submitted.size(), 1u);
    EXPECT_EQ(host->submitted[0].peer, "node n4");
}

TEST_F(Selvane, TheProtocolTextOfAnEmptyVersionIsKvxSlashAlone) {
    kvx->version = "";
    auto plugin = online();
    node().fileRequest("\\a", "n", "r", Variant(TextArray{0, {"s"}}));
    ASSERT_EQ(host->submitted.size(), 1u);
    EXPECT_EQ(host->submitted[0].protocol, "KVX/");
}

TEST_F(Selvane, RepliesAreRelayedPieceByPiece) {
    auto plugin = online();
    node().fileRequest("\\a", "n1", "r1", Variant(TextArray{0, {"s"}}));
    zalvo::testing::answer(host->submitted[0], {{"HTTP/1.1 200 OK\r\nContent-Length: 6", {}},
                                                {"", zalvo::testing::bytesOf("abc")},
                                                {"", zalvo::testing::bytesOf("def")}});
    ASSERT_EQ(node().replies.size(), 3u);
    const auto& r = node().replies;
    EXPECT_EQ((std::vector<int32_t>{r[0].Status, r[1].Status, r[2].Status}),
              (std::vector<int32_t>{1, 1, 2}));
    for (const auto& piece : r) {
        EXPECT_EQ(piece.nodeID, "n1");
        EXPECT_EQ(piece.reqID, "r1");
        EXPECT_EQ(piece.ErrorText, "");
        EXPECT_TRUE(piece.objectsEmpty);
    }
    EXPECT_EQ(r[0].Headers, Variant(TextArray{0, {"HTTP/1.1 200 OK", "Content-Length: 6"}}));
    EXPECT_EQ(r[1].Headers, Variant(""));
    EXPECT_EQ(r[2].Data, zalvo::testing::bytesOf("def"));
    // The record is gone: a further piece sends nothing.
    reply(*plugin, "r1", true, "late");
    EXPECT_EQ(node().replies.size(), 3u);
}

TEST_F(Selvane, HeaderLinesGoBackOnlyWithMetadataAndSplitAtEveryCrLf) {
    auto plugin = online();
    node().lookupRecords = {{"n", "192.0.2.3:5000", 0, "", 1, "", 0, ""}};
    node().fileRequest("\\a", "n", "with", Variant(TextArray{0, {"s"}}));
    node().fileRequest("\\a", "n", "trailing", Variant(TextArray{0, {"s"}}));
    node().fileRequest("\\a", "n", "without", Variant());
    reply(*plugin, "with", true, "", "A: 1\r\nB: 2");
    reply(*plugin, "trailing", true, "", "A: 1\r\nB: 2\r\n");
    reply(*plugin, "without", true, "", "A: 1\r\nB: 2");
    ASSERT_EQ(node().replies.size(), 3u);
    EXPECT_EQ(node().replies[0].Headers, Variant(TextArray{0, {"A: 1", "B: 2"}}));
    EXPECT_EQ(node().replies[1].Headers, Variant(TextArray{0, {"A: 1", "B: 2", ""}}));
    EXPECT_EQ(node().replies[2].Headers, Variant(""));
}

TEST_F(Selvane, RepliesFindTheirRecordOrNothing) {
    auto plugin = online();
    // Two records with one reqID: the earlier is answered and removed, the later stays.
    node().fileRequest("\\a", "first", "same", Variant(TextArray{0, {"s"}}));
    node().fileRequest("\\b", "second", "same", Variant(TextArray{0, {"s"}}));
    reply(*plugin, "same", true, "1");
    reply(*plugin, "same", true, "2");
    ASSERT_EQ(node().replies.size(), 2u);
    EXPECT_EQ(node().replies[0].nodeID, "first");
    EXPECT_EQ(node().replies[1].nodeID, "second");

    // An identifier that is not pending, matched exactly.
    node().fileRequest("\\c", "n", "Case", Variant(TextArray{0, {"s"}}));
    node().calls.clear();
    reply(*plugin, "case", true, "x");
    reply(*plugin, "nobody", false, "x");
    EXPECT_TRUE(node().calls.empty());
    reply(*plugin, "Case", true, "x");
    EXPECT_EQ(node().replies.size(), 3u);
}

TEST_F(Selvane, AFailedSendKeepsTheRecord) {
    auto plugin = online();
    node().fileRequest("\\a", "n", "r", Variant(TextArray{0, {"s"}}));
    node().sendReplyFails = platform::Error(platform::err::InvalidCall, "SendReply");
    EXPECT_EQ(errorOf([&] { reply(*plugin, "r", true, "x"); }), platform::err::InvalidCall);
    node().sendReplyFails.reset();
    reply(*plugin, "r", true, "again");
    ASSERT_EQ(node().replies.size(), 1u);
    EXPECT_EQ(node().replies[0].Data, zalvo::testing::bytesOf("again"));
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

TEST_F(Selvane, FileRequestsThatFailSubmitNothing) {
    auto plugin = create();
    // Before the first GoOnline there is no table.
    EXPECT_EQ(errorOf([&] { node().fileRequest("\\a", "n", "r", Variant()); }),
              platform::err::SubscriptOutOfRange);
    plugin->GoOnline();
    struct Case {
        const char* name;
        Variant metadata;
        int32_t error;
    };
    const Case cases[] = {
        {"a list without element 0", Variant(TextArray{0, {}}), platform::err::SubscriptOutOfRange},
        {"a lookup without records", Variant(), platform::err::SubscriptOutOfRange},
    };
    for (const auto& c : cases) {
        bool takeNoAction = false;
        EXPECT_EQ(errorOf([&] { takeNoAction = node().fileRequest("\\a", "n", "r", c.metadata); }),
                  c.error)
            << c.name;
        EXPECT_FALSE(takeNoAction);
    }
    host->failWith("SubmitRequestFrom",
                   platform::Error(platform::err::ObjectNotSet, "SubmitRequestFrom"));
    EXPECT_EQ(errorOf([&] {
                  node().fileRequest("\\a", "n", "r", Variant(TextArray{0, {"s"}}));
              }),
              platform::err::ObjectNotSet);
    host->clearFailures();
    EXPECT_TRUE(host->submitted.empty());
}

TEST_F(Selvane, FailedFileRequestsLeaveNoRecordAndOneNodeCannotFillTheTable) {
    auto plugin = online();
    node().lookupRecords = {{"good", "192.0.2.8:5000", 0, "", 1, "", 0, ""}};
    // More failing requests than the table could ever hold.
    for (int i = 0; i < 33000; ++i) {
        ASSERT_EQ(errorOf([&] {
                      node().fileRequest("\\a", "bad", "f", Variant(TextArray{0, {}}));
                  }),
                  platform::err::SubscriptOutOfRange);
    }
    EXPECT_TRUE(node().fileRequest("\\a", "good", "g", Variant(TextArray{0, {"s"}})));
    reply(*plugin, "g", true, "answered");
    ASSERT_EQ(node().replies.size(), 1u);
    EXPECT_EQ(node().replies[0].nodeID, "good");

    // Requests the host has not answered yet: a few per node, then error 6 for that node.
    for (size_t i = 0; i < modMain::kMaxPendingPerNode; ++i) {
        EXPECT_TRUE(node().fileRequest("\\a", "busy", "b" + std::to_string(i),
                                       Variant(TextArray{0, {"s"}})));
    }
    EXPECT_EQ(errorOf([&] {
                  node().fileRequest("\\a", "busy", "over", Variant(TextArray{0, {"s"}}));
              }),
              platform::err::Overflow);
    EXPECT_TRUE(node().fileRequest("\\a", "good", "g2", Variant(TextArray{0, {"s"}})));
    // An answered one makes room again.
    reply(*plugin, "b0", true, "");
    EXPECT_TRUE(node().fileRequest("\\a", "busy", "again", Variant(TextArray{0, {"s"}})));
}

TEST_F(Selvane, ConsoleAnswersTheConsoleTextWithoutMarkupALineAnElement) {
    auto plugin = create();
    auto& console = node().proc("CONSOLE");
    std::string longText(40000, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no markup", "one\r\ntwo", {"one", "two"}},
        {"a repeated tag", "<b>a</b> <b>b</b>\r\n<i>c", {"a b", "c"}},
        {"ends with CR LF", "<p>x\r\n", {"x", ""}},
        {"a lone LF stays", "a\nb", {"a\nb"}},
        {"a tag past character 32,767",
         longText + "<br>" + longText + "<b>z</b>",
         {longText + longText + "z"}},
    };
    int call = 0;
    for (const auto& c : cases) {
        host->consoleText = c.text;
        console.results.clear();
        std::string reqID = "c" + std::to_string(++call);
        console.call(Variant(TextArray{0, {"needle", "20"}}), reqID);
        ASSERT_EQ(console.results.size(), 1u) << c.name;
        EXPECT_EQ(console.results[0].first, reqID);
        EXPECT_EQ(console.results[0].second, (TextArray{0, c.lines})) << c.name;
    }
    EXPECT_EQ(host->calls.back().arguments, (std::vector<Variant>{Variant("needle"), Variant(20)}));
}

TEST_F(Selvane, ConsoleFailsWithoutAnswerOnBadParametersOrAnUnclosedTag) {
    auto plugin = create();
    auto& console = node().proc("CONSOLE");
    host->consoleText = "fine";
    struct Case {
        const char* name;
        Variant params;
        std::string text;
        int32_t error;
    };
    const Case cases[] = {
        {"not a list", Variant("text"), "fine", platform::err::TypeMismatch},
        {"one element", Variant(TextArray{0, {"text"}}), "fine",
         platform::err::SubscriptOutOfRange},
        {"not a number", Variant(TextArray{0, {"", "many"}}), "fine", platform::err::TypeMismatch},
        {"over 16 bits", Variant(TextArray{0, {"", "40000"}}), "fine", platform::err::Overflow},
        {"< without >", Variant(TextArray{0, {"", "0"}}), "<b>bold</b> and <unclosed",
         platform::err::InvalidCall},
    };
    for (const auto& c : cases) {
        host->consoleText = c.text;
        EXPECT_EQ(errorOf([&] { console.call(c.params, "r"); }), c.error) << c.name;
    }
    EXPECT_TRUE(console.results.empty());
}

TEST_F(Selvane, SiteListAnswersTheListAsTheHostGivesIt) {
    auto plugin = create();
    auto& sites = node().proc("SITELIST");
    for (const TextArray& list :
         {TextArray{0, {"", "Main", "Docs"}}, TextArray{0, {""}}, TextArray{0, {}}}) {
        host->siteList = list;
        sites.results.clear();
        sites.call(Variant(), "s1");
        ASSERT_EQ(sites.results.size(), 1u);
        EXPECT_EQ(sites.results[0], (std::pair<std::string, TextArray>{"s1", list}));
    }
}

}  // namespace
}  // namespace selvane
