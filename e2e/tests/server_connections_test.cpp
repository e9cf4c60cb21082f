// zalvo's connections: request heads it refuses (and logs), slow heads cut at their deadline
// while other addresses are served, more idle connections than threads, and what happens when
// the process runs out of descriptors.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class Connections : public ::testing::Test {
  protected:
    void start(const std::string& settings = "") {
        home_.write("sites/main/small.txt", "hello\n");
        std::string xml = zalvoXml({siteXml("Main", "sites/main")});
        xml.insert(xml.find("\t<Site>"), settings);
        home_.write("Zalvo.xml", xml);
        zalvo_ = std::make_unique<ZalvoProcess>(home_.path());
        ASSERT_TRUE(zalvo_->waitUntilServing(1)) << zalvo_->errors();
        port_ = zalvo_->port("Main");
    }
    void TearDown() override {
        if (zalvo_) {
            EXPECT_EQ(zalvo_->stop(), 0) << zalvo_->errors();
        }
    }
    std::string statusLine(const std::string& request) {
        std::string reply = rawHttp(port_, request, 5000);
        return reply.substr(0, reply.find("\r\n"));
    }

    TempHome home_;
    std::unique_ptr<ZalvoProcess> zalvo_;
    int port_ = 0;
};

TEST_F(Connections, HeadsThatCouldSmuggleARequestAreRefusedAndEveryRefusalIsLogged) {
    start();
    const std::string nul(1, '\0');
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET /small.txt" + nul + ".htm HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0" + nul + "-1\r\nX: y\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nX: a" + nul + "b\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nContent-Length : 5\r\n\r\nGET /",
         "HTTP/1.1 400 Bad Request"},
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
         "chunked\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /small.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /small.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // Refused by the HTTP library itself.
        {"GET /small.txt HTTP/2.5\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nX: " + std::string(40000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"\x01\x02 garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // Longer than RequestHeadSize (8192 bytes), from just over it to all the connection's
        // buffer holds, which leaves no room for an answer's head.
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nX: " + std::string(8164, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nX: " + std::string(8900, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX: " + std::string(8100, 'a') +
             "\r\n\r\n",
         "HTTP/1.1 200 OK"},
        // What a normal client sends is served.
        {"GET /small.txt?a=b HTTP/1.1\r\nHost:x\r\nRange: bytes=0-1\r\nX-A:  v  \r\nConnection: "
         "close\r\n\r\n",
         "HTTP/1.1 206 Partial Content"},
        {"GET /small.txt HTTP/1.1\nHost: x\nConnection: close\n\n", "HTTP/1.1 200 OK"},
        {"GET /small.txt HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusLine(c.request), c.status) << c.request.substr(0, 80);
    }
    // A refused head ends its connection: what follows is never read as a request.
    std::string reply =
        rawHttp(port_,
                "GET /small.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                "Content-Length: 40\r\n\r\nGET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n",
                5000);
    EXPECT_EQ(countLines(reply, "HTTP/1.1"), 1U) << reply;

    EXPECT_EQ(zalvo_->stop(), 0);
    zalvo_.reset();
    std::string access = home_.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",400,"), 10U) << access;
    EXPECT_EQ(countLines(access, ",Main,,,505,0,,"), 1U) << access;
    EXPECT_EQ(countLines(access, ",Main,,,414,0,,"), 1U) << access;
    EXPECT_EQ(countLines(access, ",Main,,/small.txt,431,0,,"), 1U) << access;
    EXPECT_EQ(countLines(access, ",Main,GET,/small.txt,431,"), 2U) << access;
    EXPECT_EQ(countLines(access, ",Main,,,400,0,,"), 1U) << "garbage" << access;
}

TEST_F(Connections, SlowHeadsFromOneAddressAreCutAtTheirDeadlineWhileOthersAreServed) {
    start(
        "\t<RequestHeadTimeout>1</RequestHeadTimeout>\r\n"
        "\t<MaxConnectionsPerAddress>20</MaxConnectionsPerAddress>\r\n");
    // 30 connections from 127.0.0.1, each sending one header line every 300 ms.
    std::vector<int> slow;
    for (int i = 0; i < 30; ++i) {
        int fd = connectFrom(port_);
        ASSERT_GE(fd, 0);
        ::send(fd, "GET /small.txt HTTP/1.1\r\n", 25, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    auto started = Clock::now();
    std::vector<bool> closed(slow.size(), false);
    std::vector<double> closedAfter(slow.size(), 0);
    int answeredElsewhere = 0;
    // Until every slow connection is cut (or 4 s have passed), and long enough for the other
    // address to be asked a few times meanwhile.
    auto allClosed = [&] { return std::find(closed.begin(), closed.end(), false) == closed.end(); };
    while (Clock::now() - started < std::chrono::milliseconds(4000) &&
           !(allClosed() && answeredElsewhere >= 5)) {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (closed[i]) {
                continue;
            }
            ::send(slow[i], "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
            if (closedByServer(slow[i], 1)) {
                closed[i] = true;
                closedAfter[i] = std::chrono::duration<double>(Clock::now() - started).count();
            }
        }
        // Another address is answered at once meanwhile.
        auto asked = Clock::now();
        std::string reply = rawHttp(port_,
                                    "GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: "
                                    "close\r\n\r\n",
                                    2000, "127.0.0.2");
        EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1000));
        ++answeredElsewhere;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    int cutEarly = 0;
    int cutAtDeadline = 0;
    for (size_t i = 0; i < slow.size(); ++i) {
        EXPECT_TRUE(closed[i]) << "connection " << i << " still open after 4 s";
        if (closed[i] && closedAfter[i] < 0.5) {
            ++cutEarly;  // over the limit for one address
        } else if (closed[i] && closedAfter[i] >= 0.75 && closedAfter[i] <= 2.5) {
            ++cutAtDeadline;
        }
        ::close(slow[i]);
    }
    EXPECT_EQ(cutEarly, 10);
    EXPECT_EQ(cutAtDeadline, 20);
    EXPECT_GE(answeredElsewhere, 5);
}

TEST_F(Connections, AFileThatShrinksWhileSentEndsItsConnection) {
    start();
    home_.write("sites/main/big.bin", std::string(8 << 20, 'x'));
    int fd = connectFrom(port_);
    ASSERT_GE(fd, 0);
    const char* request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request, std::strlen(request), MSG_NOSIGNAL);
    char buffer[65536];
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    // Cut while most of it is still to be sent.
    ASSERT_EQ(::truncate(home_.file("sites/main/big.bin").c_str(), 100000), 0);
    auto started = Clock::now();
    size_t received = 0;
    bool ended = false;
    while (Clock::now() - started < std::chrono::seconds(5)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) == 1) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended = true;
                break;
            }
            received += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    EXPECT_TRUE(ended) << "the connection stays open after " << received << " bytes";
    EXPECT_LT(received, size_t{8} << 20);
    // The server goes on.
    EXPECT_EQ(statusLine("GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(zalvo_->stop(), 0);
    zalvo_.reset();
    EXPECT_EQ(countLines(home_.read("logs/Event.log"), "big.bin became shorter"), 1U)
        << home_.read("logs/Event.log");
}

TEST_F(Connections, ManyMoreIdleConnectionsThanThreadsAreHeldAndServed) {
    raiseFileLimit();
    start();
    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
        int fd = connectFrom(port_);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Every one of them is still answered.
    int answered = 0;
    for (size_t i = 0; i < idle.size(); i += 50) {
        const char* request = "GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(idle[i], request, std::strlen(request), MSG_NOSIGNAL);
    }
    for (size_t i = 0; i < idle.size(); i += 50) {
        char buffer[512] = {};
        pollfd p{idle[i], POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1 && ::recv(idle[i], buffer, sizeof buffer - 1, 0) > 0 &&
            std::string(buffer).rfind("HTTP/1.1 200 OK", 0) == 0) {
            ++answered;
        }
    }
    EXPECT_EQ(answered, 22);
    for (int fd : idle) {
        ::close(fd);
    }
}

// The descriptors a process holds open.
int openDescriptors(pid_t pid) {
    int count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

// One keep-alive request on `fd`: the answer's status line and head, or "" when none came
// within `timeoutMs`.
std::string askOnce(int fd, int timeoutMs) {
    const char* request = "GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request, std::strlen(request), MSG_NOSIGNAL);
    std::string reply;
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (reply.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        if (::poll(&p, 1, 50) == 1 && (n = ::recv(fd, buffer, sizeof buffer, 0)) <= 0) {
            break;
        }
        reply.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    return reply.substr(0, reply.find("\r\n\r\n"));
}

// Each idle connection costs the server one descriptor. When they run out a file cannot be
// opened: that answer is 503 with Retry-After, never 404; once connections close, new ones are
// accepted and served again.
TEST_F(Connections, WhenDescriptorsRunOutTheAnswerIs503AndServingResumesOnceSomeClose) {
    raiseFileLimit();
    // A small file kept in memory is served without a descriptor; this test is about the
    // answers that need one, so nothing is kept.
    start("\t<KeptFilesSize>0</KeptFilesSize>\r\n");
    int base = openDescriptors(zalvo_->pid());
    ASSERT_GT(base, 0);
    const int spare = 40;
    rlimit low{static_cast<rlim_t>(base + spare), static_cast<rlim_t>(base + spare)};
    ASSERT_EQ(::prlimit(zalvo_->pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

    std::vector<int> idle;
    int ok = 0;
    int busy = 0;
    std::string other;
    int stalled = -1;  // a connection the server could not take
    for (int i = 0; i < spare + 10 && stalled < 0; ++i) {
        int fd = connectFrom(port_);
        ASSERT_GE(fd, 0) << i;
        std::string head = askOnce(fd, 1000);
        if (head.empty()) {
            stalled = fd;
            break;
        }
        idle.push_back(fd);
        if (head.rfind("HTTP/1.1 200 OK", 0) == 0) {
            ++ok;
        } else if (head.rfind("HTTP/1.1 503", 0) == 0 &&
                   head.find("\r\nRetry-After: 1") != std::string::npos) {
            ++busy;
        } else {
            other += head.substr(0, head.find("\r\n")) + "; ";
        }
    }
    EXPECT_EQ(other, "") << "only 200 and 503 with Retry-After";
    // One descriptor per connection: as many connections as spare descriptors, give or take
    // the one a file takes while it is read (and one the server held when counted).
    EXPECT_GE(ok + busy, spare - 2);
    EXPECT_LE(ok + busy, spare + 1);
    EXPECT_GE(busy, 1);
    ASSERT_GE(stalled, 0) << "every connection was taken";

    // Descriptors come free: the waiting connection and new ones are served.
    for (size_t i = 0; i < 10; ++i) {
        ::close(idle[i]);
    }
    idle.erase(idle.begin(), idle.begin() + 10);
    std::string late;
    waitFor(
        [&] {
            late += askOnce(stalled, 100);
            return !late.empty();
        },
        5000);
    // The waiting connection is taken; its answer may still find the descriptors of the
    // closed ones not yet given back (503, as a client that tries again then sees).
    EXPECT_TRUE(late.rfind("HTTP/1.1 200 OK", 0) == 0 || late.rfind("HTTP/1.1 503", 0) == 0)
        << late;
    ::close(stalled);
    std::string fresh;
    EXPECT_TRUE(waitFor(
        [&] {
            int fd = connectFrom(port_);
            fresh = askOnce(fd, 1000);
            ::close(fd);
            return fresh.rfind("HTTP/1.1 200 OK", 0) == 0;
        },
        5000))
        << fresh;
    for (int fd : idle) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace zalvo::e2e
