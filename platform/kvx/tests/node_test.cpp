// Two nodes in one process over real sockets on 127.0.0.1: file requests and their pieces,
// remote procedures, lookups, and what the operations refuse.
#include "kvx/node.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTcpServer>

#include "kvx/info.h"
#include "kvx/remote_proc.h"
#include "kvx_testing.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testing.h"

namespace kvx {
namespace {

using platform::TextArray;
using platform::Variant;
using platform::testing::errorOf;
using testing::TestNode;
using testing::waitUntil;

Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class TwoNodes : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("KVX_PORT");
        ::unsetenv("KVX_BIND");
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(client.connectTo(server));
        serverSide = server.events->connected.at(0);
        clientSide = client.events->connected.at(0);
    }

    // The client asks for `resource` and waits until the server saw it.
    testing::FileRequestSeen request(const std::string& resource,
                                     const Variant& metadata = Variant()) {
        std::string reqID;
        client.node->RequestFile(clientSide, resource, metadata, reqID);
        size_t before = server.events->fileRequests.size();
        EXPECT_TRUE(waitUntil([&] { return server.events->fileRequests.size() > before; }));
        return server.events->fileRequests.back();
    }

    TestNode server{"server"};
    TestNode client{"client", 1};
    std::string serverSide;  // the client's identifier, as the server knows it
    std::string clientSide;  // the server's identifier
};

TEST_F(TwoNodes, AFileArrivesInItsPiecesWithItsHeaderLines) {
    server.events->onFileRequest = [](testing::FileRequestSeen&, bool& take) { take = true; };
    auto seen = request("\\docs\\a.txt", Variant(TextArray{0, {"src", "Host: Main"}}));
    EXPECT_EQ(seen.Resource, "\\docs\\a.txt");
    EXPECT_EQ(seen.fullPath, server.node->ListenAddress() + "\\docs\\a.txt");
    EXPECT_EQ(seen.nodeID, serverSide);
    EXPECT_TRUE(seen.Range.isEmpty());
    EXPECT_EQ(seen.Metadata.toTextArray(), (TextArray{0, {"src", "Host: Main"}}));

    Variant headers(TextArray{0, {"HTTP/1.1 200 OK", "Content-Length: 6", ""}});
    server.node->SendReply(seen.nodeID, seen.reqID, bytes("ab"), kStatusMore, "", nullptr, nullptr,
                           headers);
    server.node->SendReply(seen.nodeID, seen.reqID, bytes("cd"), kStatusMore, "", nullptr, nullptr,
                           Variant(""));
    server.node->SendReply(seen.nodeID, seen.reqID, bytes("ef"), kStatusLast, "", nullptr, nullptr,
                           Variant(""));
    ASSERT_TRUE(waitUntil([&] { return client.events->replies.size() == 3; }));
    const auto& r = client.events->replies;
    EXPECT_EQ(r[0].Data, bytes("ab"));
    EXPECT_EQ(r[0].Headers.toTextArray(), headers.toTextArray());
    EXPECT_TRUE(r[1].Headers.isEmpty());
    EXPECT_EQ((std::vector<int32_t>{r[0].Status, r[1].Status, r[2].Status}),
              (std::vector<int32_t>{1, 1, 2}));
    EXPECT_EQ(r[2].Data, bytes("ef"));
    EXPECT_EQ(r[2].nodeID, clientSide);
    EXPECT_EQ(r[0].reqID, r[2].reqID);

    // The request is answered: a further piece is refused.
    EXPECT_EQ(errorOf([&] {
                  server.node->SendReply(seen.nodeID, seen.reqID, {}, kStatusLast, "", nullptr,
                                         nullptr, Variant(""));
              }),
              platform::err::InvalidCall);
}

TEST_F(TwoNodes, ARequestWithoutMetadataCarriesNone) {
    auto seen = request("/x");
    EXPECT_TRUE(seen.Metadata.isEmpty());
    auto empty = request("/y", Variant(TextArray{0, {}}));
    EXPECT_EQ(empty.Metadata.type(), Variant::Type::Array);
    EXPECT_TRUE(empty.Metadata.toTextArray().items.empty());
}

TEST_F(TwoNodes, RequestsFromTwoPeersNeverShareAnIdentifier) {
    TestNode second("second", 1);
    ASSERT_TRUE(second.connectTo(server));
    std::string id;
    client.node->RequestFile(clientSide, "/a", Variant(), id);
    second.node->RequestFile(second.events->connected.at(0), "/b", Variant(), id);
    ASSERT_TRUE(waitUntil([&] { return server.events->fileRequests.size() == 2; }));
    EXPECT_NE(server.events->fileRequests[0].reqID, server.events->fileRequests[1].reqID);
    EXPECT_NE(server.events->fileRequests[0].nodeID, server.events->fileRequests[1].nodeID);
}

TEST_F(TwoNodes, ARequestNobodyTakesOrThatFailsIsAnsweredWithAnError) {
    // Nobody sets TakeNoAction.
    request("/nobody");
    ASSERT_TRUE(waitUntil([&] { return client.events->replies.size() == 1; }));
    EXPECT_EQ(client.events->replies[0].ErrorText, "not served");
    EXPECT_EQ(client.events->replies[0].Status, kStatusLast);

    server.events->onFileRequest = [](testing::FileRequestSeen&, bool&) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "IKVX_FileRequest");
    };
    request("/failing");
    ASSERT_TRUE(waitUntil([&] { return client.events->replies.size() == 2; }));
    EXPECT_EQ(client.events->replies[1].ErrorText, "Error 9: Subscript out of range");
    EXPECT_NE(server.events->logLine("failed: Error 9"), "");
}

TEST_F(TwoNodes, SendReplyRefusesWhatItCannotSend) {
    server.events->onFileRequest = [](testing::FileRequestSeen&, bool& take) { take = true; };
    auto seen = request("/r");
    auto object = std::make_shared<platform::Object>();
    struct Case {
        const char* name;
        std::string nodeID, reqID;
        int32_t status;
        std::shared_ptr<platform::Object> reserved;
        Variant headers;
        int32_t error;
    };
    const Case cases[] = {
        {"unknown request", seen.nodeID, "r999", 2, nullptr, Variant(""), 5},
        {"another node's request", clientSide, seen.reqID, 2, nullptr, Variant(""), 5},
        {"status 0", seen.nodeID, seen.reqID, 0, nullptr, Variant(""), 5},
        {"status 3", seen.nodeID, seen.reqID, 3, nullptr, Variant(""), 5},
        {"an object", seen.nodeID, seen.reqID, 2, object, Variant(""), 5},
        {"headers of a number", seen.nodeID, seen.reqID, 2, nullptr, Variant(3), 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      server.node->SendReply(c.nodeID, c.reqID, {}, c.status, "", c.reserved,
                                             nullptr, c.headers);
                  }),
                  c.error)
            << c.name;
    }
    // None of them answered the request.
    server.node->SendReply(seen.nodeID, seen.reqID, bytes("ok"), 2, "", nullptr, nullptr,
                           Variant());
    ASSERT_TRUE(waitUntil([&] { return client.events->replies.size() == 1; }));
    EXPECT_EQ(client.events->replies[0].Data, bytes("ok"));
}

TEST_F(TwoNodes, PiecesForAPeerThatLeftAreDropped) {
    server.events->onFileRequest = [](testing::FileRequestSeen&, bool& take) { take = true; };
    auto seen = request("/gone");
    client.node.reset();
    ASSERT_TRUE(waitUntil([&] { return !server.events->disconnected.empty(); }));
    auto send = [&](int32_t status) {
        server.node->SendReply(seen.nodeID, seen.reqID, bytes("x"), status, "", nullptr, nullptr,
                               Variant(""));
    };
    EXPECT_EQ(errorOf([&] { send(kStatusMore); }), 0);
    EXPECT_EQ(errorOf([&] { send(kStatusLast); }), 0);
    // After its last piece the request is forgotten.
    EXPECT_EQ(errorOf([&] { send(kStatusLast); }), platform::err::InvalidCall);
}

TEST_F(TwoNodes, RemoteProceduresAnswerWithTheirListBoundsKept) {
    auto console = server.node->CreateRemoteProc();
    struct ProcSink : IKVXRemoteProcEvents {
        std::function<void(std::string&, Variant&, std::string&, std::string&, bool&)> call;
        void RemoteProcCall(std::string& ProcName, Variant& Params, std::string& reqID,
                            std::string& nodeID, bool& SendOK) override {
            call(ProcName, Params, reqID, nodeID, SendOK);
        }
    };
    auto sink = std::make_shared<ProcSink>();
    std::vector<std::string> seen;
    sink->call = [&](std::string& name, Variant& params, std::string& reqID, std::string& nodeID,
                     bool&) {
        seen = {name, params.toTextArray().at(0), params.toTextArray().at(1), nodeID};
        console->SendResult(reqID, TextArray{0, {"", "Main"}});
    };
    console->connectEvents(sink);
    console->Register("CONSOLE", 2);

    auto ok = server.node->CreateRemoteProc();
    auto okSink = std::make_shared<ProcSink>();
    okSink->call = [](std::string&, Variant&, std::string&, std::string&, bool& sendOK) {
        sendOK = true;
    };
    ok->connectEvents(okSink);
    ok->Register("PING", 0);

    std::string id;
    client.node->CallRemoteProc(clientSide, "console", TextArray{0, {"text", "20"}}, id);
    client.node->CallRemoteProc(clientSide, "CONSOLE", TextArray{0, {"only one"}}, id);
    client.node->CallRemoteProc(clientSide, "MISSING", TextArray{0, {}}, id);
    client.node->CallRemoteProc(clientSide, "PING", TextArray{0, {}}, id);
    ASSERT_TRUE(waitUntil([&] { return client.events->results.size() == 4; }));
    const auto& r = client.events->results;
    EXPECT_EQ(seen, (std::vector<std::string>{"console", "text", "20", serverSide}));
    EXPECT_EQ(r[0].Result, (TextArray{0, {"", "Main"}}));
    EXPECT_EQ(r[0].ErrorText, "");
    EXPECT_EQ(r[1].ErrorText, "procedure \"CONSOLE\" needs 2 parameters");
    EXPECT_EQ(r[2].ErrorText, "no procedure named \"MISSING\"");
    EXPECT_EQ(r[3].ErrorText, "");
    EXPECT_TRUE(r[3].Result.items.empty());

    // One name per node, ignoring case; a call answered already takes no second result.
    auto other = server.node->CreateRemoteProc();
    EXPECT_EQ(errorOf([&] { other->Register("Console", 0); }), platform::err::InvalidCall);
    EXPECT_EQ(errorOf([&] { other->Register("", 0); }), platform::err::InvalidCall);
    EXPECT_EQ(errorOf([&] { console->SendResult(r[0].reqID, TextArray{}); }),
              platform::err::InvalidCall);
}

TEST_F(TwoNodes, LookupFindsTheConnectedNodesAndTheNodeItself) {
    std::vector<NodeRecord> records;
    server.node->LookupNode(serverSide, true, records);
    ASSERT_EQ(records.size(), 1u);
    const NodeRecord& r = records[0];
    EXPECT_EQ(r.NodeID, serverSide);
    EXPECT_EQ(r.Address.rfind("127.0.0.1:", 0), 0u) << r.Address;
    EXPECT_NE(r.Address, server.node->ListenAddress());  // the client's end, not the server's
    EXPECT_EQ(r.Port, 0);                                // the client does not listen
    EXPECT_EQ(std::make_tuple(r.Name, r.Kind, r.Tag, r.Pending, r.Version),
              std::make_tuple(std::string("client"), 1, std::string("TAG-client"), 0,
                              std::string(kVersion)));

    server.node->LookupNode(serverSide.substr(0, 4), true, records);
    EXPECT_TRUE(records.empty());
    server.node->LookupNode("", false, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].NodeID, server.node->NodeID());
    EXPECT_EQ(records[0].Address, server.node->ListenAddress());

    // Across the network, with a request the server has not answered yet counted.
    server.events->onFileRequest = [](testing::FileRequestSeen&, bool& take) { take = true; };
    request("/pending");
    std::string id;
    client.node->RequestLookup(clientSide, "", false, id);
    ASSERT_TRUE(waitUntil([&] { return client.events->lookups.size() == 1; }));
    ASSERT_EQ(client.events->lookups[0].size(), 2u);
    EXPECT_EQ(client.events->lookups[0][1].NodeID, client.node->NodeID());
    EXPECT_EQ(client.events->lookups[0][1].Pending, 1);
}

TEST_F(TwoNodes, ASecondNodeWithATakenIdentifierIsRefused) {
    TestNode copy("copy", 1);
    copy.node->Configure("copy", 0, 1, "T", "", client.node->NodeID());
    copy.node->ConnectTo(server.node->ListenAddress());
    ASSERT_TRUE(waitUntil([&] { return !copy.events->disconnected.empty(); }));
    EXPECT_NE(server.events->logLine("which is connected already"), "");
    EXPECT_EQ(server.events->connected.size(), 1u);
}

TEST_F(TwoNodes, DisconnectEndsEveryConnectionAndCloseEndsTheNode) {
    bool ok = false;
    server.node->Disconnect(ok);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(waitUntil([&] { return !client.events->disconnected.empty(); }));
    EXPECT_EQ(server.node->ListenAddress(), "");
    // Not listening: nothing to disconnect.
    server.node->Disconnect(ok);
    EXPECT_FALSE(ok);
    // Listening again works after Disconnect.
    EXPECT_TRUE(server.listen());

    server.node->Close();
    EXPECT_EQ(server.node->ListenAddress(), "");
    EXPECT_EQ(errorOf([&] { server.listen(); }), platform::err::InvalidCall);
    EXPECT_EQ(errorOf([&] { server.node->Disconnect(ok); }), platform::err::InvalidCall);
    EXPECT_EQ(errorOf([&] { server.node->CreateRemoteProc(); }), platform::err::InvalidCall);
    EXPECT_NO_THROW(server.node->Close());
}

TEST(Node, ListenReportsAnAddressItCannotUse) {
    ::unsetenv("KVX_BIND");
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    TestNode node("n");
    auto port = static_cast<int32_t>(taken.serverPort());
    bool ok = true;
    node.node->Listen(port, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(node.events->logLine("cannot listen on 127.0.0.1:" + std::to_string(port)), "");
    EXPECT_EQ(node.node->ListenPort(), port) << "the port it tried";

    // The environment: KVX_PORT over the configured port, KVX_BIND over the address.
    struct Case {
        const char* port;
        const char* bind;
        bool listens;
        const char* logged;
        const char* limit = nullptr;  // KVX_MAX_CONNECTIONS
    };
    const Case cases[] = {
        {"0", nullptr, true, "listening on 127.0.0.1:"},
        {"", nullptr, false, "KVX_PORT \"\" is not a port number"},
        {"80a", nullptr, false, "KVX_PORT \"80a\" is not a port number"},
        {"65536", nullptr, false, "KVX_PORT \"65536\" is not a port number"},
        {"0", "no.such.address", false, "\"no.such.address\" is not an IP address"},
        {"0", "::1", true, "listening on [::1]:"},
        {"0", nullptr, false, "KVX_MAX_CONNECTIONS \"0\" is not a whole number from 1", "0"},
        {"0", nullptr, true, "listening on 127.0.0.1:", "10"},
    };
    for (const auto& c : cases) {
        TestNode n("env");
        ::setenv("KVX_PORT", c.port, 1);
        if (c.bind) {
            ::setenv("KVX_BIND", c.bind, 1);
        } else {
            ::unsetenv("KVX_BIND");
        }
        if (c.limit) {
            ::setenv("KVX_MAX_CONNECTIONS", c.limit, 1);
        } else {
            ::unsetenv("KVX_MAX_CONNECTIONS");
        }
        n.node->Configure("env", port, 2, "T", "", "");
        bool listens = !c.listens;
        n.node->Listen(0, listens);
        if (std::string(c.bind ? c.bind : "") == "::1" && !listens &&
            n.events->logLine("cannot listen") != "") {
            continue;  // a machine without IPv6 on its loopback
        }
        EXPECT_EQ(listens, c.listens) << c.port;
        EXPECT_NE(n.events->logLine(c.logged), "") << c.port;
        if (listens) {
            std::string listening = n.node->ListenAddress();
            EXPECT_EQ(std::to_string(n.node->ListenPort()),
                      listening.substr(listening.rfind(':') + 1))
                << "the port it listens on, not the configured one";
        }
    }
    ::unsetenv("KVX_MAX_CONNECTIONS");
    ::unsetenv("KVX_PORT");
    ::unsetenv("KVX_BIND");
}

TEST(Node, IsCreatedThroughTheRegistry) {
    auto& registry = platform::Registry::instance();
    auto node = registry.createAs<IKVXNode>(CLSID_KVXNode.text(), IID_KVXNode);
    auto info = registry.createAs<IKVXInfo>(CLSID_KVXInfo.text(), IID_KVXInfo);
    EXPECT_EQ(info->Version(), kVersion);
    // Each node has its own identifier.
    EXPECT_NE(node->NodeID(), newNode()->NodeID());
    EXPECT_EQ(errorOf([&] { node->ConnectTo("no port"); }), platform::err::InvalidCall);
}

}  // namespace
}  // namespace kvx
