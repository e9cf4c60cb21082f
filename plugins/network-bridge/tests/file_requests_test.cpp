// Selvane relaying file requests from remote nodes to the host, and the host's replies back.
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

}  // namespace
}  // namespace selvane
