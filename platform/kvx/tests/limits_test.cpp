// The rules a node keeps with every peer, each broken by a raw peer: the node logs why and
// closes the connection. And the bound on what a slow reader makes the node hold.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCborArray>
#include <QTimer>
#include <fstream>

#include "kvx_testing.h"
#include "platform/errors.h"

namespace kvx {
namespace {

using platform::Variant;
using testing::RawPeer;
using testing::TestNode;
using testing::waitUntil;

QByteArray frameLength(uint32_t length) {
    QByteArray prefix(4, '\0');
    prefix[0] = static_cast<char>(length >> 24);
    prefix[1] = static_cast<char>(length >> 16);
    prefix[2] = static_cast<char>(length >> 8);
    prefix[3] = static_cast<char>(length);
    return prefix;
}

class Limit : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("KVX_PORT");
        ::unsetenv("KVX_BIND");
    }
    // A node with `limits`, listening, and a raw peer connected to it.
    void start(const Limits& limits = {}) {
        node = std::make_unique<TestNode>("node", 2, limits);
        ASSERT_TRUE(node->listen());
        peer = std::make_unique<RawPeer>(node->node->ListenAddress());
    }
    // The peer was disconnected with a log line holding `reason`.
    void expectDisconnected(const std::string& reason) {
        ASSERT_TRUE(peer->waitClosed()) << reason;
        ASSERT_TRUE(waitUntil([&] { return !node->events->disconnected.empty(); }));
        EXPECT_NE(node->events->disconnected[0].find(reason), std::string::npos)
            << node->events->disconnected[0];
        EXPECT_NE(node->events->logLine(reason), "");
    }

    std::unique_ptr<TestNode> node;
    std::unique_ptr<RawPeer> peer;
};

TEST_F(Limit, EveryBrokenRuleEndsTheConnection) {
    struct Case {
        const char* name;
        std::function<void(RawPeer&)> act;
        const char* reason;
    };
    const Case cases[] = {
        {"frame over 16 MiB",
         [](RawPeer& p) {
             p.hello();
             p.write(frameLength((16u << 20) + 1));
         },
         "a frame of 16777217 bytes is over the limit of 16777216 bytes"},
        {"a large frame before the hello",
         [](RawPeer& p) { p.write(frameLength((64u << 10) + 1)); },
         "a frame of 65537 bytes is over the limit of 65536 bytes"},
        {"malformed CBOR",
         [](RawPeer& p) {
             p.hello();
             p.write(frameLength(3) + QByteArray("\xff\x00\x01", 3));
         },
         "sent malformed CBOR"},
        {"message before hello",
         [](RawPeer& p) {
             p.send(detail::Fetch{"1", "/", std::nullopt});
         },
         "sent a fetch message before its hello"},
        {"hello twice",
         [](RawPeer& p) {
             p.hello();
             p.hello();
         },
         "said hello twice"},
        {"another protocol",
         [](RawPeer& p) {
             p.send(detail::Hello{"p", "", "", "", 1, 0, {}, 2});
         },
         "speaks protocol 2"},
        {"not a message",
         [](RawPeer& p) {
             p.hello();
             p.write(detail::encodeFrame(QCborMap{{QStringLiteral("type"), 5}}));
         },
         "without a \"type\" text"},
        {"a reply it was not asked for",
         [](RawPeer& p) {
             p.hello();
             p.send(detail::Reply{"q1", 2, {}, std::nullopt, ""});
         },
         "answered request q1, which it was not asked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        c.act(*peer);
        expectDisconnected(c.reason);
    }
}

TEST_F(Limit, AFrameJustUnderTheLimitIsTaken) {
    start();
    peer->hello();
    // A fetch whose resource fills the frame to exactly 16 MiB.
    detail::Fetch fetch{"1", "", std::nullopt};
    QByteArray empty = detail::frameOf(fetch);
    fetch.resource.assign((16u << 20) - (empty.size() - 4) - 4, 'a');
    QByteArray frame = detail::frameOf(fetch);
    ASSERT_EQ(frame.size() - 4, 16 << 20);
    peer->write(frame);
    ASSERT_TRUE(waitUntil([&] { return node->events->fileRequests.size() == 1; }, 20000));
    EXPECT_EQ(node->events->fileRequests[0].Resource.size(), fetch.resource.size());
    EXPECT_FALSE(peer->closed());
}

TEST_F(Limit, MoreThan64RequestsOutstandingFromOnePeer) {
    start();
    node->events->onFileRequest = [](testing::FileRequestSeen&, bool& take) { take = true; };
    peer->hello();
    for (int i = 1; i <= 64; ++i) {
        peer->send(detail::Fetch{std::to_string(i), "/", std::nullopt});
    }
    ASSERT_TRUE(waitUntil([&] { return node->events->fileRequests.size() == 64; }));
    // Answering one makes room for one more.
    const auto& first = node->events->fileRequests[0];
    node->node->SendReply(first.nodeID, first.reqID, {}, kStatusLast, "", nullptr, nullptr,
                          Variant(""));
    peer->send(detail::Fetch{"65", "/", std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return node->events->fileRequests.size() == 65; }));
    EXPECT_FALSE(peer->closed());
    peer->send(detail::Call{"66", "NONE", {}});
    expectDisconnected("had more than 64 requests outstanding");
    EXPECT_EQ(node->events->fileRequests.size(), 65u);
}

TEST_F(Limit, APeerSilentForTheIdleTime) {
    Limits limits;
    limits.idleMs = 300;
    limits.pingMs = 100;
    start(limits);
    peer->hello();
    // A node that waits pings before it could be taken for silent; the raw peer does not.
    ASSERT_TRUE(waitUntil([&] { return peer->countOf<detail::Ping>() > 0; }, 2000));
    expectDisconnected("sent nothing for 300 ms");
}

TEST_F(Limit, TwoNodesThatOnlyWaitStayConnected) {
    Limits limits;
    limits.idleMs = 300;
    limits.pingMs = 100;
    TestNode a("a", 2, limits);
    TestNode b("b", 1, limits);
    ASSERT_TRUE(a.listen());
    ASSERT_TRUE(b.connectTo(a));
    // More than twice the idle time.
    testing::runFor(700);
    EXPECT_TRUE(a.events->disconnected.empty());
    EXPECT_TRUE(b.events->disconnected.empty());
}

TEST_F(Limit, AReaderThatStopsReadingWhileItPings) {
    Limits limits;
    limits.idleMs = 500;
    limits.sendHighWater = 64 << 10;
    limits.sendLowWater = 16 << 10;
    start(limits);
    node->events->onFileRequest = [](testing::FileRequestSeen&, bool& take) { take = true; };
    peer->hello();
    peer->pause(true);
    QTimer pinger;
    QObject::connect(&pinger, &QTimer::timeout, [&] { peer->send(detail::Ping{}); });
    pinger.start(100);
    peer->send(detail::Fetch{"1", "/big", std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return node->events->fileRequests.size() == 1; }));
    auto seen = node->events->fileRequests[0];
    // The pieces pile up until the sender waits; the wait ends with the connection.
    Bytes piece(64 << 10);
    for (int i = 0; i < 1000 && node->events->disconnected.empty(); ++i) {
        node->node->SendReply(seen.nodeID, seen.reqID, piece, kStatusMore, "", nullptr, nullptr,
                              Variant(""));
    }
    expectDisconnected("took none of our bytes for 500 ms");
}

// The largest send and receive buffers the kernel gives a TCP socket.
int64_t kernelBufferMax(const char* file) {
    std::ifstream in(file);
    int64_t low = 0, normal = 0, max = 0;
    in >> low >> normal >> max;
    return max > 0 ? max : 6 << 20;
}
int64_t kernelSendBufferMax() {
    return kernelBufferMax("/proc/sys/net/ipv4/tcp_wmem");
}

// Lines of the node's log holding `part`.
size_t logCount(const TestNode& node, const std::string& part) {
    return static_cast<size_t>(std::count_if(
        node.events->log.begin(), node.events->log.end(),
        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

TEST_F(Limit, UnfinishedFramesAreBoundedForAllPeersTogether) {
    Limits limits;
    limits.maxBufferedBytes = 1 << 20;
    start(limits);
    // Two peers each hold most of a 900 KiB frame: together they are over the budget, so
    // whichever the node reads second is cut, and the other stays.
    RawPeer second(node->node->ListenAddress());
    for (RawPeer* p : {peer.get(), &second}) {
        p->hello(p == &second ? "second" : "first");
        p->write(frameLength(900u << 10) + QByteArray(700 << 10, 'x'));
    }
    const std::string reason = "unfinished frame while the node held";
    ASSERT_TRUE(waitUntil([&] { return peer->closed() || second.closed(); }));
    testing::runFor(200);
    EXPECT_NE(peer->closed(), second.closed());
    EXPECT_EQ(logCount(*node, reason), 1u) << ::testing::PrintToString(node->events->log);
    // A peer whose frames are whole is answered meanwhile.
    RawPeer third(node->node->ListenAddress());
    third.hello("third");
    third.send(detail::Fetch{"1", "/x", std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return third.countOf<detail::Reply>() == 1; }));
    EXPECT_EQ(third.receivedOf<detail::Reply>()[0].error, "not served");
}

TEST_F(Limit, ConnectionsAreCappedInTotalAndPerAddress) {
    Limits limits;
    limits.maxConnections = 3;
    limits.maxConnectionsPerAddress = 2;
    node = std::make_unique<TestNode>("node", 2, limits);
    ASSERT_TRUE(node->listen());
    std::string address = node->node->ListenAddress();
    // True when the node greeted the peer, false when it closed the connection.
    auto accepted = [](RawPeer& p) {
        EXPECT_TRUE(waitUntil([&] { return p.closed() || p.countOf<detail::Hello>() > 0; }));
        return !p.closed();
    };
    RawPeer a(address, "127.0.0.1");
    RawPeer b(address, "127.0.0.1");
    EXPECT_TRUE(accepted(a));
    EXPECT_TRUE(accepted(b));
    RawPeer c(address, "127.0.0.1");
    EXPECT_FALSE(accepted(c)) << "a third from one address";
    RawPeer d(address, "127.0.0.2");
    EXPECT_TRUE(accepted(d));
    RawPeer e(address, "127.0.0.3");
    EXPECT_FALSE(accepted(e)) << "a fourth in total";
    // The first refusal is logged; the next within the minute only counted.
    EXPECT_EQ(logCount(*node, "refused a connection from 127.0.0.1:"), 1u);
    EXPECT_EQ(logCount(*node, "refused a connection"), 1u);
    // A connection that ends makes room.
    a.socket().abort();
    ASSERT_TRUE(waitUntil([&] { return node->events->disconnected.size() == 1; }));
    RawPeer f(address, "127.0.0.1");
    EXPECT_TRUE(accepted(f));
}

TEST_F(Limit, AnswersAPeerDoesNotReadHoldItsFurtherRequests) {
    Limits limits;
    limits.sendHighWater = 256 << 10;
    limits.sendLowWater = 64 << 10;
    start(limits);
    struct Big : IKVXRemoteProcEvents {
        std::weak_ptr<IKVXRemoteProc> proc;
        int calls = 0;
        void RemoteProcCall(std::string&, Variant&, std::string& reqID, std::string&,
                            bool&) override {
            ++calls;
            proc.lock()->SendResult(reqID, platform::TextArray{0, {std::string(512 << 10, 'r')}});
        }
    };
    auto big = std::make_shared<Big>();
    auto proc = node->node->CreateRemoteProc();
    proc->connectEvents(big);
    proc->Register("BIG", 0);
    big->proc = proc;
    peer->pause(true);
    peer->hello();
    constexpr int kCalls = 60;  // 30 MiB of answers, more than every buffer together
    for (int i = 0; i < kCalls; ++i) {
        peer->send(detail::Call{std::to_string(i), "BIG", {}});
    }
    // Wait until the node stops answering. A window that ends too soon only leaves fewer
    // answers sent, which the checks below allow.
    int seen = -1;
    while (seen != big->calls) {
        seen = big->calls;
        testing::runFor(150);
    }
    // The node holds its send limit and one answer; the kernel's buffers hold the rest.
    int64_t buffers = limits.sendHighWater + kernelSendBufferMax() +
                      kernelBufferMax("/proc/sys/net/ipv4/tcp_rmem") + (1 << 20);
    EXPECT_LE(int64_t{big->calls}, buffers / (512 << 10) + 1);
    EXPECT_LT(big->calls, kCalls);
    EXPECT_FALSE(peer->closed());
    peer->pause(false);
    ASSERT_TRUE(waitUntil([&] { return peer->countOf<detail::Result>() == kCalls; }, 20000));
    EXPECT_EQ(big->calls, kCalls);
}

// Open descriptors of this process.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

TEST_F(Limit, TheListenerAcceptsAgainOnceDescriptorsAreFree) {
    Limits limits;
    limits.acceptRetryMs = 50;
    node = std::make_unique<TestNode>("node", 2, limits);
    ASSERT_TRUE(node->listen());
    {
        // One peer while descriptors are plenty: the first run of this code may open files
        // (the sanitizers' type checks do), which the run without descriptors cannot.
        RawPeer first(node->node->ListenAddress());
        ASSERT_TRUE(waitUntil([&] { return first.countOf<detail::Hello>() == 1; }));
    }
    ASSERT_TRUE(waitUntil([&] { return node->events->disconnected.size() == 1; }));
    testing::runFor(50);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, static_cast<rlim_t>(openDescriptors() + 32));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor taken but one, which the peer's socket takes.
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        taken.push_back(fd);
    }
    ::close(taken.back());
    taken.pop_back();
    RawPeer waiting(node->node->ListenAddress());
    testing::runFor(300);
    EXPECT_EQ(waiting.countOf<detail::Hello>(), 0u) << "accepted without a descriptor";
    for (int fd : taken) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(waitUntil([&] { return waiting.countOf<detail::Hello>() == 1; }));
    EXPECT_EQ(logCount(*node, "cannot accept connections"), 1u)
        << ::testing::PrintToString(node->events->log);
    EXPECT_EQ(logCount(*node, "accepting connections again"), 1u);
}

TEST_F(Limit, ASlowReaderHoldsTheSenderNotTheMemory) {
    Limits limits;
    limits.sendHighWater = 256 << 10;
    limits.sendLowWater = 64 << 10;
    start(limits);
    node->events->onFileRequest = [](testing::FileRequestSeen&, bool& take) { take = true; };
    peer->hello();
    peer->pause(true);
    peer->send(detail::Fetch{"1", "/big", std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return node->events->fileRequests.size() == 1; }));
    auto seen = node->events->fileRequests[0];

    constexpr int kPieces = 400;  // 25 MiB, more than every buffer together
    Bytes piece(64 << 10);
    int handedOver = 0;
    int whenStalled = -1;
    // Once the sender waits (no piece handed over for 300 ms), checks how many pieces have
    // gone to the node; then lets the reader read.
    QTimer watch;
    int lastSeen = -1;
    int stillFor = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        stillFor = handedOver == lastSeen ? stillFor + 1 : 0;
        lastSeen = handedOver;
        if (stillFor == 3) {
            watch.stop();
            whenStalled = handedOver;
            peer->pause(false);
        }
    });
    watch.start(100);
    for (int i = 0; i < kPieces; ++i) {
        piece[0] = static_cast<uint8_t>(i);
        node->node->SendReply(seen.nodeID, seen.reqID, piece,
                              i + 1 == kPieces ? kStatusLast : kStatusMore, "", nullptr, nullptr,
                              Variant(""));
        ++handedOver;
    }
    ASSERT_GE(whenStalled, 0) << "the sender never waited";
    // What the node took: its own buffer up to the high mark and one piece, and what the
    // kernel buffers hold.
    int64_t held = int64_t{whenStalled} * static_cast<int64_t>(piece.size());
    EXPECT_LE(held, limits.sendHighWater + static_cast<int64_t>(piece.size()) +
                        kernelSendBufferMax() + (256 << 10));

    ASSERT_TRUE(waitUntil([&] { return peer->countOf<detail::Reply>() == kPieces; }, 20000));
    auto replies = peer->receivedOf<detail::Reply>();
    for (int i = 0; i < kPieces; ++i) {
        ASSERT_EQ(replies[i].data.size(), piece.size());
        ASSERT_EQ(static_cast<uint8_t>(replies[i].data[0]), static_cast<uint8_t>(i));
    }
    EXPECT_EQ(replies.back().status, kStatusLast);
}

}  // namespace
}  // namespace kvx
