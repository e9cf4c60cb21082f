// bin/kvx against a node of this process that serves a few files and procedures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <filesystem>
#include <map>

#include "kvx/info.h"
#include "kvx_testing.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "progress_line.h"

namespace kvx {
namespace {

using platform::TextArray;
using platform::Variant;
using testing::TestNode;
using testing::waitUntil;

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs bin/kvx with `arguments` while this process goes on answering.
ToolRun runTool(const QStringList& arguments) {
    QProcess process;
    process.start(QString(ZALVO_BUILD_DIR "/bin/kvx"), arguments);
    ToolRun run;
    if (!process.waitForStarted(5000)) {
        run.err = "did not start";
        return run;
    }
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished(2000);
        run.err = "did not end";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// Answers file requests from `files` in pieces of 64 KiB, later, as a server would; the
// reply carries header lines when the request carried metadata.
class FileServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("KVX_PORT");
        ::unsetenv("KVX_BIND");
        ASSERT_TRUE(server.listen());
        address = QString::fromStdString(server.node->ListenAddress());
        server.events->onFileRequest = [this](testing::FileRequestSeen& seen, bool& take) {
            take = true;
            QTimer::singleShot(0, &context, [this, seen] { answer(seen); });
        };
        echo = server.node->CreateRemoteProc();
        echo->connectEvents(procSink);
        echo->Register("ECHO", 0);
        procSink->proc = echo;
    }

    void answer(const testing::FileRequestSeen& seen) {
        auto found = files.find(seen.Resource);
        std::string body = found != files.end() ? found->second : "missing";
        std::string status = found != files.end() ? "200 OK" : "404 Not Found";
        bool headers = seen.Metadata.type() == Variant::Type::Array;
        size_t at = 0;
        do {
            size_t take = std::min<size_t>(64 << 10, body.size() - at);
            Bytes piece(body.begin() + static_cast<std::ptrdiff_t>(at),
                        body.begin() + static_cast<std::ptrdiff_t>(at + take));
            Variant header("");
            if (at == 0 && headers) {
                header = Variant(TextArray{
                    0, {"HTTP/1.1 " + status, "Content-Length: " + std::to_string(body.size())}});
            }
            at += take;
            server.node->SendReply(seen.nodeID, seen.reqID, piece,
                                   at == body.size() ? kStatusLast : kStatusMore, "", nullptr,
                                   nullptr, header);
        } while (at < body.size());
    }

    struct ProcSink : IKVXRemoteProcEvents {
        std::weak_ptr<IKVXRemoteProc> proc;  // the procedure holds its sink
        void RemoteProcCall(std::string&, Variant& Params, std::string& reqID, std::string&,
                            bool&) override {
            TextArray params = Params.toTextArray();
            if (!params.items.empty() && params.items[0] == "fail") {
                throw platform::Error(platform::err::TypeMismatch, "ECHO");
            }
            proc.lock()->SendResult(reqID, params);
        }
    };

    QObject context;  // pending answers go with the test
    TestNode server{"files"};
    QString address;
    std::map<std::string, std::string> files;
    std::shared_ptr<IKVXRemoteProc> echo;
    std::shared_ptr<ProcSink> procSink = std::make_shared<ProcSink>();
    platform::testing::ScratchFolder scratch{"kvx-tool"};
};

std::string bigBody() {
    std::string body;
    for (int i = 0; body.size() < (300 << 10); ++i) {
        body += std::to_string(i) + '\n';
    }
    body += std::string("\0\xff", 2);
    return body;
}

TEST_F(FileServer, FetchWritesTheBodyToStandardOutput) {
    files["/a.txt"] = bigBody();
    ToolRun run = runTool({"fetch", address, "/a.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, files["/a.txt"]);
    EXPECT_EQ(run.err, "");
    // The request names the tool's address as the server sees it, so that the reply carries
    // its status and size.
    ASSERT_EQ(server.events->fileRequests.size(), 1u);
    TextArray metadata = server.events->fileRequests[0].Metadata.toTextArray();
    ASSERT_EQ(metadata.items.size(), 1u);
    EXPECT_EQ(metadata.items[0].rfind("127.0.0.1:", 0), 0u) << metadata.items[0];
    EXPECT_NE(metadata.items[0], address.toStdString());
}

TEST_F(FileServer, FetchWithMetadataGetsTheHeaderLinesAndWritesTheFile) {
    files["\\docs\\b.bin"] = bigBody();
    std::string out = (scratch.path() / "b.bin").string();
    ToolRun run = runTool({"fetch", address, "\\docs\\b.bin", "--source", "10.0.0.9", "--header",
                           "Host: Main", "--header", "Accept: */*", "-o",
                           QString::fromStdString(out), "--headers"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(server.events->fileRequests.size(), 1u);
    EXPECT_EQ(server.events->fileRequests[0].Metadata.toTextArray(),
              (TextArray{0, {"10.0.0.9", "Host: Main", "Accept: */*"}}));
    EXPECT_EQ(run.out, "HTTP/1.1 200 OK\r\nContent-Length: " +
                           std::to_string(files["\\docs\\b.bin"].size()) + "\r\n\r\n");
    EXPECT_EQ(platform::readFile(out), files["\\docs\\b.bin"]);
}

TEST_F(FileServer, FailedFetchesLeaveNoFile) {
    std::string out = (scratch.path() / "out.txt").string();
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        // The reply's status says the resource is missing, with or without header lines.
        {{"fetch", address, "/none", "--header", "Host: Main", "-o", QString::fromStdString(out)},
         1,
         "answered with status 404 Not Found"},
        {{"fetch", address, "/none", "-o", QString::fromStdString(out)},
         1,
         "answered with status 404 Not Found"},
        // Nobody takes the request.
        {{"fetch", address, "/refused", "-o", QString::fromStdString(out)},
         1,
         "could not answer: not served"},
    };
    for (const auto& c : cases) {
        if (c.arguments[2] == "/refused") {
            server.events->onFileRequest = nullptr;
        }
        ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
    // Nor is the error page written to standard output.
    ToolRun missing = runTool({"fetch", address, "/none"});
    EXPECT_EQ(missing.exitCode, 1) << missing.err;
    EXPECT_EQ(missing.out, "");
    ToolRun unwritable =
        runTool({"fetch", address, "/a", "-o", QString::fromStdString(out + "/no/such/folder/x")});
    EXPECT_EQ(unwritable.exitCode, 4) << unwritable.err;
}

TEST_F(FileServer, CallAndLookupPrintTheAnswerALineAnElement) {
    ToolRun echoed = runTool({"call", address, "ECHO", "", "second line", "--", "-1"});
    EXPECT_EQ(echoed.exitCode, 0) << echoed.err;
    EXPECT_EQ(echoed.out, "\nsecond line\n-1\n");

    ToolRun failed = runTool({"call", address, "ECHO", "fail"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("ECHO failed: Error 13: Type mismatch"), std::string::npos)
        << failed.err;
    ToolRun missing = runTool({"call", address, "NOPE"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no procedure named \"NOPE\""), std::string::npos);

    ToolRun lookup = runTool({"lookup", address});
    EXPECT_EQ(lookup.exitCode, 0) << lookup.err;
    // The server itself, then the tool's own node as the server sees it.
    EXPECT_EQ(lookup.out.find(server.node->NodeID() + "\t" + address.toStdString() + "\t"), 0u)
        << lookup.out;
    EXPECT_NE(lookup.out.find("\tkvx\t1\tKVX\t0\t" + std::string(kVersion) + "\n"),
              std::string::npos)
        << lookup.out;
}

TEST(Tool, UsageConnectionFailuresAndVersion) {
    // A port that nothing listens on: taken and given back.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    QString closed = "127.0.0.1:" + QString::number(probe.serverPort());
    probe.close();
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{}, 2, "no command"},
        {{"shout"}, 2, "unknown command \"shout\""},
        {{"fetch", "127.0.0.1:1"}, 2, "fetch needs HOST:PORT and RESOURCE"},
        {{"call", "127.0.0.1:1"}, 2, "call needs HOST:PORT and PROCEDURE"},
        {{"call", "127.0.0.1:1", "X", "--source", "s"}, 2, "belong to fetch"},
        {{"fetch", "127.0.0.1:1", "/", "--timeout", "0"}, 2, "--timeout needs"},
        {{"fetch", "no-port", "/"}, 2, "\"no-port\" is not HOST:PORT"},
        {{"fetch", "bad_name:8380", "/"}, 2, "\"bad_name:8380\" is not HOST:PORT"},
        {{"--bogus"}, 2, "Unknown option 'bogus'"},
        {{"fetch", closed, "/"}, 3, "cannot connect to 127.0.0.1:"},
        {{"fetch", "nosuchhost.invalid:8380", "/"},
         3,
         "cannot connect to nosuchhost.invalid:8380: the name nosuchhost.invalid does not resolve"},
    };
    for (const auto& c : cases) {
        ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        if (c.exitCode == 2) {
            // One line, pointing to the help.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find("kvx --help"), std::string::npos) << run.err;
        }
    }
    // The library's version is the project's; both forms print it.
    EXPECT_EQ(std::string(kVersion), ZALVO_KVX_VERSION);
    for (const char* form : {"version", "--version"}) {
        ToolRun version = runTool({form});
        EXPECT_EQ(version.exitCode, 0) << form;
        EXPECT_EQ(version.out, "kvx " + std::string(kVersion) + "\n") << form;
    }
    ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("kvx fetch HOST:PORT RESOURCE"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

TEST(Tool, TheProgressLineShowsTotalPercentageAndTimeLeftWhenTheSizeIsKnown) {
    struct Case {
        uint64_t received;
        std::optional<uint64_t> total;
        int64_t elapsedMs;
        const char* line;
    };
    const Case cases[] = {
        {64u << 20, 256u << 20, 2000, "received 64.0 MiB of 256.0 MiB (25%), 32.0 MiB/s, 6 s left"},
        {1u << 20, 200u << 20, 1000,
         "received 1.0 MiB of 200.0 MiB (0%), 1.0 MiB/s, 3 min 19 s left"},
        {256u << 20, 256u << 20, 4000,
         "received 256.0 MiB of 256.0 MiB (100%), 64.0 MiB/s, 0 s left"},
        {3u << 19, std::nullopt, 1000, "received 1.5 MiB, 1.5 MiB/s"},
        {0, 10u << 20, 0, "received 0.0 MiB of 10.0 MiB (0%), 0.0 MiB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tool::progressLine(c.received, c.total, c.elapsedMs), c.line);
    }
}

}  // namespace
}  // namespace kvx
