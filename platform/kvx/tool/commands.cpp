// What each kvx command asks of the node it is connected to, and how it prints the answer.

#include "commands.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QSaveFile>
#include <cstdio>
#include <memory>

#include "progress_line.h"
#include "usage.h"

namespace kvx::tool {

namespace {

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

}  // namespace

int fetch(Session& session, const std::string& resource, const FetchOptions& options) {
    // A metadata list always, so that the reply carries its status and size.
    std::string source = options.source ? *options.source : ownAddress(session);
    if (session.done()) {
        return session.code();
    }
    platform::TextArray metadata{0, {source}};
    metadata.items.insert(metadata.items.end(), options.headers.begin(), options.headers.end());
    bool printHeaders = options.printHeaders;
    std::unique_ptr<QSaveFile> file;
    if (options.output) {
        file = std::make_unique<QSaveFile>(QString::fromStdString(*options.output));
        if (!file->open(QIODevice::WriteOnly)) {
            say("cannot write " + *options.output + ": " + file->errorString().toStdString());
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
            say("cannot write " + *options.output + ": " + file->errorString().toStdString());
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

}  // namespace kvx::tool
