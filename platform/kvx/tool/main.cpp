// kvx: a KVX peer for people and tests. It connects to one node, asks it one thing, prints
// the answer and ends.

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kvx/info.h"
#include "kvx/node.h"
#include "platform/errors.h"
#include "progress_line.h"

namespace {

// Exit codes.
constexpr int kOk = 0;
constexpr int kPeerRefused = 1;  // the peer answered with an error
constexpr int kUsage = 2;
constexpr int kNetwork = 3;  // no connection, or it ended before the answer
constexpr int kOutput = 4;   // the output file could not be written

const char* const kHelp =
    "Usage:\n"
    "  kvx fetch HOST:PORT RESOURCE [--source TEXT] [--header \"Name: value\"]...\n"
    "            [-o FILE] [--headers]\n"
    "  kvx call HOST:PORT PROCEDURE [PARAMETER]...\n"
    "  kvx lookup HOST:PORT [NODEID]\n"
    "  kvx version\n"
    "\n"
    "fetch   asks the node for RESOURCE (\"/docs/a.txt\" or \"\\docs\\a.txt\") and writes it to\n"
    "        standard output, or to FILE (written whole or not at all). The request carries\n"
    "        a metadata list (the source, then the --header lines), so the reply carries its\n"
    "        header lines; --headers prints them before the body. An answer with a status\n"
    "        of 400 or more writes no body and exits 1.\n"
    "call    calls a remote procedure and prints its result, one element a line, e.g.\n"
    "        kvx call 127.0.0.1:8080 CONSOLE \"\" 20   or   kvx call 127.0.0.1:8080 SITELIST\n"
    "        (put -- before a parameter that starts with \"-\").\n"
    "lookup  lists the nodes the node knows whose identifier starts with NODEID (all of\n"
    "        them without it): identifier, address, port, name, kind, tag, pending\n"
    "        requests, version, separated by tabs.\n"
    "version prints the version (as --version does).\n"
    "\n"
    "Options:\n"
    "  --source TEXT    the requester the node logs (fetch; default: this peer's address\n"
    "                   as the node sees it)\n"
    "  --header LINE    a request header line \"Name: value\"; may be repeated (fetch)\n"
    "  -o, --output FILE  write the body to FILE (fetch)\n"
    "  --headers        print the reply's header lines and an empty line first (fetch)\n"
    "  --timeout SECONDS  how long to wait for the connection (default 10)\n"
    "  -v, --verbose    also print the library's log lines\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 done; 1 the node answered with an error (or an HTTP status of 400 or\n"
    "more); 2 wrong arguments; 3 no connection (a name that does not resolve, say), or it\n"
    "ended early; 4 FILE could not be written. A fetch of more than a second shows its\n"
    "progress on standard error when that is a terminal: the bytes received, and with the\n"
    "size known the total, the percentage and the time left.\n";

void say(const std::string& text) {
    std::fprintf(stderr, "kvx: %s\n", text.c_str());
}

int usage(const std::string& message) {
    say(message + " (kvx --help shows the usage)");
    return kUsage;
}

// The events the tool waits for, as callbacks.
struct Sink : kvx::IKVXNodeEvents {
    std::function<void(std::string&)> connected;
    std::function<void(std::string&)> disconnected;
    std::function<void(kvx::Bytes&, int32_t, platform::Variant&, std::string&)> reply;
    std::function<void(platform::TextArray&, std::string&)> result;
    std::function<void(std::vector<kvx::NodeRecord>&)> nodes;

    void FileRequest(std::string&, std::string&, std::string&, std::string&, platform::Variant&,
                     platform::Variant&, bool&) override {}
    void ReplyReceived(std::string&, std::string&, kvx::Bytes& Data, int32_t& Status,
                       platform::Variant& Headers, std::string& ErrorText) override {
        if (reply) {
            reply(Data, Status, Headers, ErrorText);
        }
    }
    void ResultReceived(std::string&, std::string&, platform::TextArray& Result,
                        std::string& ErrorText) override {
        if (result) {
            result(Result, ErrorText);
        }
    }
    void LookupReceived(std::string&, std::string&,
                        std::vector<kvx::NodeRecord>& Records) override {
        if (nodes) {
            nodes(Records);
        }
    }
    void PeerConnected(std::string& nodeID, std::string&) override {
        if (connected) {
            connected(nodeID);
        }
    }
    void PeerDisconnected(std::string&, std::string&, std::string& Reason) override {
        if (disconnected) {
            disconnected(Reason);
        }
    }
};

// One connection to one node and the loop that waits for its answers.
class Session {
  public:
    Session(bool verbose) : node_(kvx::newNode()), sink_(std::make_shared<Sink>()) {
        node_->Configure("kvx", 0, 1, "KVX", "", "");
        node_->SetQuiet(!verbose);
        node_->connectEvents(sink_);
        sink_->disconnected = [this](std::string& reason) {
            if (!done_) {
                finish(kNetwork, (peer_.empty() ? "cannot connect to " : "connection to ") +
                                     address_ + (peer_.empty() ? ": " : " lost: ") + reason);
            }
        };
    }

    Sink& sink() { return *sink_; }
    kvx::IKVXNode& node() { return *node_; }
    const std::string& peer() const { return peer_; }

    // Connects to `address`; false (with the message printed) when that fails.
    bool connect(const std::string& address, int timeoutSeconds) {
        address_ = address;
        sink_->connected = [this](std::string& nodeID) {
            peer_ = nodeID;
            loop_.quit();
        };
        try {
            node_->ConnectTo(address);
        } catch (const platform::Error& e) {
            // The address is the user's mistake: said without the error's general text.
            std::string why = e.description();
            std::string general =
                std::string(platform::describeError(platform::err::InvalidCall)) + ": ";
            if (why.rfind(general, 0) == 0) {
                why = why.substr(general.size());
            }
            code_ = usage(why);
            return false;
        }
        QTimer::singleShot(timeoutSeconds * 1000, &loop_, [this, timeoutSeconds] {
            if (peer_.empty()) {
                finish(kNetwork, "no hello from " + address_ + " within " +
                                     std::to_string(timeoutSeconds) + " s");
            }
        });
        loop_.exec();
        return !peer_.empty() && !done_;
    }

    // Runs events until finish() or pause().
    int wait() {
        if (!done_) {
            loop_.exec();
        }
        return code_;
    }
    void pause() { loop_.quit(); }

    void finish(int code, const std::string& message = "") {
        if (done_) {
            return;
        }
        done_ = true;
        code_ = code;
        if (!message.empty()) {
            say(message);
        }
        loop_.quit();
    }
    bool done() const { return done_; }
    int code() const { return code_; }

  private:
    std::shared_ptr<kvx::IKVXNode> node_;
    std::shared_ptr<Sink> sink_;
    QEventLoop loop_;
    std::string address_;
    std::string peer_;
    bool done_ = false;
    int code_ = kOk;
};

// The progress line of a fetch on a terminal: shown after the first second, redrawn at most
// five times a second.
class Progress {
  public:
    Progress() : enabled_(::isatty(STDERR_FILENO) == 1) { clock_.start(); }
    void update(uint64_t received, std::optional<uint64_t> total, bool force = false) {
        if (!enabled_ || clock_.elapsed() < 1000 ||
            (!force && clock_.elapsed() - lastDraw_ < 200)) {
            return;
        }
        lastDraw_ = clock_.elapsed();
        std::string line = kvx::tool::progressLine(received, total, clock_.elapsed());
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        shown_ = true;
    }
    void end() {
        if (shown_) {
            std::fputc('\n', stderr);
        }
    }

  private:
    bool enabled_;
    bool shown_ = false;
    QElapsedTimer clock_;
    qint64 lastDraw_ = 0;
};

// The status number of a first header line "PROTOCOL STATUS REASON", 0 when it has none.
int statusOf(const std::string& line) {
    size_t space = line.find(' ');
    if (space == std::string::npos) {
        return 0;
    }
    try {
        return std::stoi(line.substr(space + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<uint64_t> contentLength(const std::vector<std::string>& headers) {
    const std::string name = "content-length:";
    for (const auto& line : headers) {
        if (line.size() > name.size() &&
            QString::fromStdString(line.substr(0, name.size())).toLower().toStdString() == name) {
            try {
                return std::stoull(line.substr(name.size()));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// This peer's address as the node sees it ("" when the node does not say).
std::string ownAddress(Session& session) {
    std::string address;
    session.sink().nodes = [&](std::vector<kvx::NodeRecord>& records) {
        if (!records.empty()) {
            address = records[0].Address;
        }
        session.pause();
    };
    std::string reqID;
    session.node().RequestLookup(session.peer(), session.node().NodeID(), true, reqID);
    session.wait();
    session.sink().nodes = nullptr;
    return address;
}

int fetch(Session& session, const std::string& resource, const QCommandLineParser& parser) {
    // A metadata list always, so that the reply carries its status and size.
    std::string source =
        parser.isSet("source") ? parser.value("source").toStdString() : ownAddress(session);
    if (session.done()) {
        return session.code();
    }
    platform::TextArray metadata{0, {source}};
    for (const QString& line : parser.values("header")) {
        metadata.items.push_back(line.toStdString());
    }
    bool printHeaders = parser.isSet("headers");
    std::unique_ptr<QSaveFile> file;
    if (parser.isSet("output")) {
        file = std::make_unique<QSaveFile>(parser.value("output"));
        if (!file->open(QIODevice::WriteOnly)) {
            say("cannot write " + parser.value("output").toStdString() + ": " +
                file->errorString().toStdString());
            return kOutput;
        }
    }
    Progress progress;
    uint64_t received = 0;
    std::optional<uint64_t> total;
    bool first = true;
    int status = 0;
    std::string statusText;
    session.sink().reply = [&](kvx::Bytes& data, int32_t pieceStatus, platform::Variant& headers,
                               std::string& error) {
        if (session.done()) {
            return;
        }
        if (first) {
            first = false;
            if (headers.type() == platform::Variant::Type::Array) {
                auto lines = headers.toTextArray().items;
                status = lines.empty() ? 0 : statusOf(lines[0]);
                statusText = lines.empty() ? "" : lines[0].substr(lines[0].find(' ') + 1);
                total = contentLength(lines);
                if (printHeaders) {
                    for (const auto& line : lines) {
                        std::printf("%s\r\n", line.c_str());
                    }
                    std::printf("\r\n");
                }
            } else if (printHeaders) {
                say("no header lines came back");
            }
        }
        if (!error.empty()) {
            session.finish(kPeerRefused, resource + ": the node could not answer: " + error);
            return;
        }
        received += data.size();
        if (status >= 400) {
            // An error page is not the resource: nothing of it is written.
            if (pieceStatus == kvx::kStatusLast) {
                session.finish(kPeerRefused,
                               resource + ": the server answered with status " + statusText);
            }
            return;
        }
        bool written =
            file ? file->write(reinterpret_cast<const char*>(data.data()),
                               static_cast<qint64>(data.size())) == static_cast<qint64>(data.size())
                 : std::fwrite(data.data(), 1, data.size(), stdout) == data.size();
        if (!written) {
            session.finish(kOutput,
                           "cannot write the body: " + (file ? file->errorString().toStdString()
                                                             : std::string("standard output")));
            return;
        }
        progress.update(received, total, pieceStatus == kvx::kStatusLast);
        if (pieceStatus == kvx::kStatusLast) {
            session.finish(kOk);
        }
    };
    std::string reqID;
    session.node().RequestFile(session.peer(), resource, platform::Variant(metadata), reqID);
    int code = session.wait();
    progress.end();
    std::fflush(stdout);
    if (file) {
        if (code != kOk) {
            file->cancelWriting();
        } else if (!file->commit()) {
            say("cannot write " + parser.value("output").toStdString() + ": " +
                file->errorString().toStdString());
            code = kOutput;
        }
    }
    return code;
}

int call(Session& session, const std::string& procedure, const QStringList& parameters) {
    platform::TextArray params{0, {}};
    for (const QString& parameter : parameters) {
        params.items.push_back(parameter.toStdString());
    }
    session.sink().result = [&](platform::TextArray& result, std::string& error) {
        if (!error.empty()) {
            session.finish(kPeerRefused, procedure + " failed: " + error);
            return;
        }
        for (const auto& item : result.items) {
            std::printf("%s\n", item.c_str());
        }
        session.finish(kOk);
    };
    std::string reqID;
    session.node().CallRemoteProc(session.peer(), procedure, params, reqID);
    return session.wait();
}

int lookup(Session& session, const std::string& nodeID) {
    session.sink().nodes = [&](std::vector<kvx::NodeRecord>& records) {
        for (const auto& r : records) {
            std::printf("%s\t%s\t%d\t%s\t%d\t%s\t%d\t%s\n", r.NodeID.c_str(), r.Address.c_str(),
                        r.Port, r.Name.c_str(), r.Kind, r.Tag.c_str(), r.Pending,
                        r.Version.c_str());
        }
        session.finish(kOk);
    };
    std::string reqID;
    session.node().RequestLookup(session.peer(), nodeID, false, reqID);
    return session.wait();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {"source", "requester", "TEXT"},
        {"header", "header line", "LINE"},
        {{"o", "output"}, "output file", "FILE"},
        {"headers", "print the reply's header lines"},
        {"timeout", "connection timeout", "SECONDS", "10"},
        {{"v", "verbose"}, "print the library's log lines"},
        {{"h", "help"}, "help"},
        {"version", "version"},
    });
    if (!parser.parse(application.arguments())) {
        return usage(parser.errorText().toStdString());
    }
    if (parser.isSet("help")) {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    if (parser.isSet("version")) {
        std::printf("kvx %s\n", kvx::newInfo()->Version().c_str());
        return kOk;
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        return usage("no command");
    }
    QString command = args.takeFirst();
    if (command == "version") {
        if (!args.isEmpty()) {
            return usage("version takes no arguments");
        }
        std::printf("kvx %s\n", kvx::newInfo()->Version().c_str());
        return kOk;
    }
    bool ok = false;
    int timeout = parser.value("timeout").toInt(&ok);
    if (!ok || timeout < 1) {
        return usage("--timeout needs a whole number of seconds above 0");
    }
    if (command == "fetch" && args.size() != 2) {
        return usage("fetch needs HOST:PORT and RESOURCE");
    }
    if (command == "call" && args.size() < 2) {
        return usage("call needs HOST:PORT and PROCEDURE");
    }
    if (command == "lookup" && (args.isEmpty() || args.size() > 2)) {
        return usage("lookup needs HOST:PORT and at most a NODEID");
    }
    if (command != "fetch" && command != "call" && command != "lookup") {
        return usage("unknown command \"" + command.toStdString() + "\"");
    }
    if (command != "fetch" && (parser.isSet("source") || parser.isSet("header") ||
                               parser.isSet("output") || parser.isSet("headers"))) {
        return usage("--source, --header, --output and --headers belong to fetch");
    }

    Session session(parser.isSet("verbose"));
    if (!session.connect(args[0].toStdString(), timeout)) {
        return session.code();
    }
    try {
        if (command == "fetch") {
            return fetch(session, args[1].toStdString(), parser);
        }
        if (command == "call") {
            return call(session, args[1].toStdString(), args.mid(2));
        }
        return lookup(session, args.size() > 1 ? args[1].toStdString() : "");
    } catch (const platform::Error& e) {
        say(e.description());
        return kNetwork;
    }
}
