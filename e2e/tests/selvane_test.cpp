// Selvane in the real server: KVX peers (a node of this process, and bin/kvx) fetch the
// sites' files through it, call CONSOLE and SITELIST, and meet the same logins as HTTP.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "e2e/zalvo_process.h"
#include "kvx/info.h"
#include "kvx/node.h"
#include "platform/testing.h"

namespace zalvo::e2e {
namespace {

// A peer node in this process and the pieces it received.
struct Peer : kvx::IKVXNodeEvents {
    std::string server;  // the node identifier of zalvo's node
    std::vector<std::string> connected;
    std::function<void(kvx::Bytes&, int32_t, platform::Variant&)> onPiece;
    std::vector<platform::TextArray> results;
    bool done = false;
    std::string error;

    void FileRequest(std::string&, std::string&, std::string&, std::string&, platform::Variant&,
                     platform::Variant&, bool&) override {}
    void ReplyReceived(std::string&, std::string&, kvx::Bytes& Data, int32_t& Status,
                       platform::Variant& Headers, std::string& ErrorText) override {
        error = ErrorText;
        onPiece(Data, Status, Headers);
        done = Status == kvx::kStatusLast;
    }
    void PeerConnected(std::string& nodeID, std::string&) override { server = nodeID; }
    void PeerDisconnected(std::string&, std::string&, std::string& Reason) override {
        error = "disconnected: " + Reason;
        done = true;
    }
};

bool runUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

struct ToolRun {
    int exitCode = -1;
    std::string out;  // standard output, then standard error
};

// bin/kvx with `arguments`, run without a shell.
ToolRun kvxTool(const std::vector<std::string>& arguments) {
    auto run = platform::testing::runProgram(buildDir() + "/bin/kvx", buildDir(), arguments);
    return {run.status, run.out + run.err};
}

// The large file: every 8 bytes hold their own offset, so a piece out of place shows.
std::string bigFile(size_t size) {
    std::string bytes(size, '\0');
    for (size_t at = 0; at + 8 <= size; at += 8) {
        uint64_t value = at;
        std::memcpy(bytes.data() + at, &value, 8);
    }
    return bytes;
}

class SelvaneServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // zalvo's node listens on a free port; its library logs which.
        ::setenv("KVX_PORT", "0", 1);
        ::unsetenv("KVX_BIND");
        home.write("sites/main/index.htm", "<p>home</p>");
        home.write("sites/main/docs/a.txt", "alpha");
        home.write("sites/main/private/secret.txt", "behind the login");
        std::string plugin = installPlugin(home, "Selvane");
        // The test plugin protects \private with alice / s3cret.
        home.write("Zalvo.xml",
                   zalvoXml({siteXml("Main", "sites/main")}, {plugin, testPluginPath()}));
    }
    void TearDown() override { ::unsetenv("KVX_PORT"); }

    // Starts zalvo and finds its node's address.
    void start() {
        zalvo = std::make_unique<ZalvoProcess>(home.path());
        ASSERT_TRUE(zalvo->waitUntilServing(1)) << zalvo->errors();
        std::regex listening("kvx: listening on (127\\.0\\.0\\.1:[0-9]+) as node");
        ASSERT_TRUE(waitFor([&] {
            std::smatch match;
            std::string errors = home.read("zalvo-stderr.txt");
            if (std::regex_search(errors, match, listening)) {
                address = match[1];
                return true;
            }
            return false;
        })) << home.read("zalvo-stderr.txt");
    }

    // A node of the test's own (in the test's application) connected to zalvo's, its events
    // to `peer`; waits until zalvo's node said hello (peer->server) or 10 s passed.
    auto connectPeer(const std::shared_ptr<Peer>& peer) {
        auto node = kvx::newNode();
        node->SetQuiet(true);
        node->connectEvents(peer);
        node->ConnectTo(address);
        runUntil([&] { return !peer->server.empty(); }, 10000);
        return node;
    }

    TempHome home;
    std::unique_ptr<ZalvoProcess> zalvo;
    std::string address;
};

// 24 MiB: 48 pieces at the most a piece holds, enough for HTTP requests between them.
TEST_F(SelvaneServer, ALargeFileArrivesWholeInPiecesWhileHttpGoesOn) {
    const size_t size = 24u << 20;
    std::string file = bigFile(size);
    home.write("sites/main/big.bin", file);
    file.clear();  // compared piece by piece against bigFile's rule instead
    start();

    int argc = 1;
    char name[] = "e2e_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    auto peer = std::make_shared<Peer>();
    auto node = connectPeer(peer);
    ASSERT_FALSE(peer->server.empty()) << "zalvo's node never said hello";

    size_t received = 0;
    size_t pieces = 0;
    size_t largest = 0;
    bool inOrder = true;
    int httpDuring = 0;
    std::string firstHeader;
    std::string url = zalvo->url("Main");
    peer->onPiece = [&](kvx::Bytes& data, int32_t status, platform::Variant& headers) {
        if (pieces == 0 && headers.type() == platform::Variant::Type::Array) {
            firstHeader = headers.toTextArray().items.at(0);
        }
        ++pieces;
        largest = std::max(largest, data.size());
        for (size_t i = 0; i < data.size() && inOrder; i += 8) {
            uint64_t value = 0;
            std::memcpy(&value, data.data() + i, 8);
            inOrder = value == received + i;
        }
        received += data.size();
        // Now and then, while the file is on its way, an HTTP request to the same server.
        if (status == kvx::kStatusMore && pieces % 10 == 0) {
            httpDuring += httpGet(url + "index.htm").body == "<p>home</p>" ? 1 : 0;
        }
    };
    std::string reqID;
    node->RequestFile(peer->server, "/big.bin",
                      platform::Variant(platform::TextArray{0, {"10.9.8.7", "Host: Main"}}), reqID);
    ASSERT_TRUE(runUntil([&] { return peer->done; }, 120000));
    EXPECT_EQ(peer->error, "");
    EXPECT_EQ(received, size);
    EXPECT_TRUE(inOrder);
    EXPECT_LE(largest, 512u << 10);
    EXPECT_GE(pieces, size / (512u << 10));
    EXPECT_GE(httpDuring, 3);
    EXPECT_EQ(firstHeader, "KVX/" + std::string(kvx::kVersion) + " 200 OK");
    node.reset();
    EXPECT_EQ(zalvo->stop(SIGTERM), 0) << zalvo->errors();
    std::string access = home.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",10.9.8.7,Main,GET,\\big.bin,200," + std::to_string(size) + ","),
              1U)
        << access;
}

TEST_F(SelvaneServer, TheToolFetchesWithAndWithoutHeaderLines) {
    start();
    ToolRun plain = kvxTool({"fetch", address, "/docs/a.txt"});
    EXPECT_EQ(plain.exitCode, 0) << plain.out;
    EXPECT_EQ(plain.out, "alpha");
    std::string saved = home.file("a-copy.txt");
    ToolRun headers = kvxTool({"fetch", address, "\\docs\\a.txt", "--source", "192.0.2.44",
                               "--header", "Host: Main", "--headers", "-o", saved});
    EXPECT_EQ(headers.exitCode, 0) << headers.out;
    EXPECT_EQ(headers.out.rfind("KVX/" + std::string(kvx::kVersion) + " 200 OK\r\n", 0), 0U)
        << headers.out;
    EXPECT_NE(headers.out.find("\r\nContent-Length: 5\r\n"), std::string::npos) << headers.out;
    EXPECT_EQ(home.read("a-copy.txt"), "alpha");
    // A missing file: status 1, and nothing written, with or without header lines.
    std::string none = home.file("none-copy.txt");
    for (auto arguments : {std::vector<std::string>{"fetch", address, "/none.txt", "--header",
                                                    "Host: Main", "-o", none},
                           std::vector<std::string>{"fetch", address, "/none.txt"}}) {
        ToolRun missing = kvxTool(arguments);
        EXPECT_EQ(missing.exitCode, 1) << missing.out;
        EXPECT_NE(missing.out.find("the server answered with status 404 Not Found"),
                  std::string::npos)
            << missing.out;
        EXPECT_EQ(missing.out.find("<"), std::string::npos) << "no error page: " << missing.out;
    }
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_EQ(zalvo->stop(SIGTERM), 0) << zalvo->errors();

    // Without --source the source is the tool's address, as the node sees it.
    std::string access = home.read("logs/AccessLog.csv");
    EXPECT_TRUE(std::regex_search(access, std::regex(",127\\.0\\.0\\.1:[0-9]+,Main,GET,"
                                                     "\\\\docs\\\\a\\.txt,200,5,")))
        << access;
    EXPECT_EQ(countLines(access, ",192.0.2.44,Main,GET,\\docs\\a.txt,200,5,"), 1U) << access;
}

TEST_F(SelvaneServer, ConsoleAndSiteList) {
    start();
    // The line names the port the node listens on (KVX_PORT moved it), not the configured one.
    std::string listening = "Selvane listening on port " + address.substr(address.rfind(':') + 1);
    ToolRun console = kvxTool({"call", address, "CONSOLE", "", "0"});
    EXPECT_EQ(console.exitCode, 0) << console.out;
    EXPECT_NE(console.out.find(listening), std::string::npos) << console.out;
    EXPECT_EQ(console.out.find('<'), std::string::npos) << "markup stripped: " << console.out;
    ToolRun filtered = kvxTool({"call", address, "CONSOLE", "Selvane listening", "1"});
    EXPECT_EQ(filtered.exitCode, 0) << filtered.out;
    EXPECT_NE(filtered.out.find(listening), std::string::npos);
    ToolRun sites = kvxTool({"call", address, "SITELIST"});
    EXPECT_EQ(sites.exitCode, 0) << sites.out;
    EXPECT_EQ(sites.out, "\nMain\n");
    ToolRun wrong = kvxTool({"call", address, "CONSOLE", "only one"});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.out;
    EXPECT_NE(wrong.out.find("Error 9: Subscript out of range"), std::string::npos) << wrong.out;
    EXPECT_EQ(zalvo->stop(SIGTERM), 0) << zalvo->errors();
    EXPECT_EQ(countLines(home.read("logs/Event.log"), "\tinformation\tSelvane offline"), 1U);
    EXPECT_EQ(countLines(home.read("logs/Event.log"), "\tinformation\t" + listening), 1U);
}

TEST_F(SelvaneServer, TheConsoleAnswerIsBoundedAndLongEventLinesShortened) {
    start();
    // 700 event lines of 3,000 bytes: each kept to about 2 KiB, 1.4 MiB together. The first
    // 600 come from four clients at once, the last 100 one after another, so that line699 is
    // the newest and line0 among the oldest.
    const std::string url = zalvo->url("Main");
    auto logLines = [&](int first, int end, int step) {
        HttpClient client;
        for (int i = first; i < end; i += step) {
            std::string text = "line" + std::to_string(i) + "-" + std::string(3000, 'x');
            EXPECT_EQ(client.get(url + "plugin/log/" + text).body, "logged") << i;
        }
    };
    std::vector<std::thread> clients;
    for (int first = 0; first < 4; ++first) {
        clients.emplace_back(logLines, first, 600, 4);
    }
    for (auto& client : clients) {
        client.join();
    }
    logLines(600, 700, 1);
    ToolRun console = kvxTool({"call", address, "CONSOLE", "", "0"});
    EXPECT_EQ(console.exitCode, 0) << console.out.substr(0, 200);
    EXPECT_LE(console.out.size(), 1u << 20);
    EXPECT_NE(console.out.find("older event lines left out"), std::string::npos);
    EXPECT_NE(console.out.find("line699-xxx"), std::string::npos) << "the newest line is kept";
    EXPECT_EQ(console.out.find("line0-xxx"), std::string::npos) << "the oldest is left out";
    EXPECT_NE(console.out.find("more bytes left out)"), std::string::npos);
    EXPECT_EQ(zalvo->stop(SIGTERM), 0) << zalvo->errors();
    std::string log = home.read("logs/Event.log");
    EXPECT_EQ(log.find(std::string(2100, 'x')), std::string::npos) << "shortened in the file too";
}

TEST_F(SelvaneServer, WrongLoginsLockOutTheirOwnPeerOnly) {
    start();
    int argc = 1;
    char name[] = "e2e_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    auto peer = std::make_shared<Peer>();
    auto node = connectPeer(peer);
    ASSERT_FALSE(peer->server.empty()) << "zalvo's node never said hello";
    std::string status;
    peer->onPiece = [&](kvx::Bytes&, int32_t, platform::Variant& headers) {
        if (headers.type() == platform::Variant::Type::Array) {
            status = headers.toTextArray().items.at(0);
        }
    };
    // One peer, one connection: five wrong logins, each claiming another source, then its
    // right login is refused.
    auto fetch = [&](const std::string& source, const std::string& login) {
        peer->done = false;
        status.clear();
        std::string reqID;
        node->RequestFile(peer->server, "/private/secret.txt",
                          platform::Variant(platform::TextArray{
                              0, {source, "Host: Main", "Authorization: Basic " + login}}),
                          reqID);
        EXPECT_TRUE(runUntil([&] { return peer->done; }, 10000));
        return status.substr(status.find(' ') + 1, 3);
    };
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(fetch("10.0.0." + std::to_string(i), "YWxpY2U6d3Jvbmc="), "401") << i;
    }
    EXPECT_EQ(fetch("10.0.0.9", "YWxpY2U6czNjcmV0"), "429");
    // Another peer from the same address gets in with the right login.
    ToolRun other = kvxTool({"fetch", address, "/private/secret.txt", "--header", "Host: Main",
                             "--header", "Authorization: Basic YWxpY2U6czNjcmV0"});
    EXPECT_EQ(other.exitCode, 0) << other.out;
    EXPECT_EQ(other.out, "behind the login");
    node.reset();
    EXPECT_EQ(zalvo->stop(SIGTERM), 0) << zalvo->errors();
}

TEST_F(SelvaneServer, AProtectedPathNeedsItsLoginOverKvxToo) {
    start();
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int exitCode;
        std::string body;
    };
    const Case cases[] = {
        {"no Authorization line", {"Host: Main"}, 1, ""},
        {"the wrong password", {"Host: Main", "Authorization: Basic YWxpY2U6d3Jvbmc="}, 1, ""},
        // alice:s3cret
        {"the right login",
         {"Host: Main", "Authorization: Basic YWxpY2U6czNjcmV0"},
         0,
         "behind the login"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"fetch", address, "/private/secret.txt"};
        for (const auto& header : c.headers) {
            arguments.push_back("--header");
            arguments.push_back(header);
        }
        ToolRun run = kvxTool(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.out;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.out, c.body) << c.name;
        } else {
            EXPECT_NE(run.out.find("status 401"), std::string::npos) << c.name << ": " << run.out;
            EXPECT_EQ(run.out.find("behind the login"), std::string::npos) << c.name;
        }
    }
    EXPECT_EQ(zalvo->stop(SIGTERM), 0) << zalvo->errors();
}

}  // namespace
}  // namespace zalvo::e2e
