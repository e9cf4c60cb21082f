#pragma once
// Helpers of the KVX tests: waiting while events run, a sink that records every event, two
// connected nodes, and a raw peer that writes whatever bytes a test gives it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "kvx/node.h"
#include "kvx/remote_proc.h"
#include "messages.h"

namespace kvx::testing {

// Runs events until `condition` holds; false when `timeoutMs` passed first.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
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

// Runs events for `ms` milliseconds.
inline void runFor(int ms) {
    waitUntil([] { return false; }, ms);
}

struct FileRequestSeen {
    std::string Resource, fullPath, nodeID, reqID;
    platform::Variant Range, Metadata;
};
struct ReplySeen {
    std::string nodeID, reqID;
    Bytes Data;
    int32_t Status;
    platform::Variant Headers;
    std::string ErrorText;
};
struct ResultSeen {
    std::string nodeID, reqID;
    platform::TextArray Result;
    std::string ErrorText;
};

// Records every event; onFileRequest, when set, handles file requests.
struct Recorder : IKVXNodeEvents {
    std::function<void(FileRequestSeen&, bool& TakeNoAction)> onFileRequest;
    std::vector<FileRequestSeen> fileRequests;
    std::vector<ReplySeen> replies;
    std::vector<ResultSeen> results;
    std::vector<std::vector<NodeRecord>> lookups;
    std::vector<std::string> connected;
    std::vector<std::string> disconnected;  // the reasons
    std::vector<std::string> log;

    void FileRequest(std::string& Resource, std::string& fullPath, std::string& nodeID,
                     std::string& reqID, platform::Variant& Range, platform::Variant& Metadata,
                     bool& TakeNoAction) override {
        fileRequests.push_back({Resource, fullPath, nodeID, reqID, Range, Metadata});
        if (onFileRequest) {
            onFileRequest(fileRequests.back(), TakeNoAction);
        }
    }
    void ReplyReceived(std::string& nodeID, std::string& reqID, Bytes& Data, int32_t& Status,
                       platform::Variant& Headers, std::string& ErrorText) override {
        replies.push_back({nodeID, reqID, Data, Status, Headers, ErrorText});
    }
    void ResultReceived(std::string& nodeID, std::string& reqID, platform::TextArray& Result,
                        std::string& ErrorText) override {
        results.push_back({nodeID, reqID, Result, ErrorText});
    }
    void LookupReceived(std::string&, std::string&, std::vector<NodeRecord>& Records) override {
        lookups.push_back(Records);
    }
    void PeerConnected(std::string& nodeID, std::string&) override { connected.push_back(nodeID); }
    void PeerDisconnected(std::string&, std::string&, std::string& Reason) override {
        disconnected.push_back(Reason);
    }
    void Log(std::string& Text, bool&) override { log.push_back(Text); }

    // The log line containing `part`, or "".
    std::string logLine(const std::string& part) const {
        for (const auto& line : log) {
            if (line.find(part) != std::string::npos) {
                return line;
            }
        }
        return "";
    }
};

// A node listening on 127.0.0.1 on a free port, with a recorder.
struct TestNode {
    std::shared_ptr<IKVXNode> node = newNode();
    std::shared_ptr<Recorder> events = std::make_shared<Recorder>();

    explicit TestNode(const std::string& name, int32_t kind = 2, const Limits& limits = {}) {
        node->SetQuiet(true);
        node->SetLimits(limits);
        node->connectEvents(events);
        node->Configure(name, 0, kind, "TAG-" + name, "127.0.0.1", "");
    }
    bool listen() {
        bool ok = false;
        node->Listen(0, ok);
        return ok;
    }
    // Connects to `other` and waits for both hellos.
    bool connectTo(TestNode& other) {
        size_t before = other.events->connected.size();
        node->ConnectTo(other.node->ListenAddress());
        return waitUntil(
            [&] { return !events->connected.empty() && other.events->connected.size() > before; });
    }
};

// A peer that writes raw bytes and reads back frames, for the rules a node enforces.
class RawPeer {
  public:
    // Connects to `address`, from the local address `from` when one is given.
    explicit RawPeer(const std::string& address, const QString& from = {}) {
        if (!from.isEmpty()) {
            socket_.bind(QHostAddress(from));
        }
        auto colon = address.rfind(':');
        socket_.connectToHost(QString::fromStdString(address.substr(0, colon)),
                              static_cast<quint16>(std::stoi(address.substr(colon + 1))));
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
        waitUntil([this] { return closed_ || socket_.state() == QAbstractSocket::ConnectedState; });
    }

    void write(const QByteArray& bytes) { socket_.write(bytes); }
    void send(const detail::Message& message) { write(detail::frameOf(message)); }
    void hello(const std::string& node = "raw-peer") {
        send(detail::Hello{node, "raw", "RAW", "1.0", 1, 0, {}, detail::kProtocol});
    }

    // Messages the node sent, in order.
    const std::vector<detail::Message>& received() const { return received_; }
    template <class T>
    std::vector<T> receivedOf() const {
        std::vector<T> found;
        for (const auto& m : received_) {
            if (auto* t = std::get_if<T>(&m)) {
                found.push_back(*t);
            }
        }
        return found;
    }
    template <class T>
    size_t countOf() const {
        return static_cast<size_t>(
            std::count_if(received_.begin(), received_.end(),
                          [](const auto& m) { return std::holds_alternative<T>(m); }));
    }
    bool waitClosed(int timeoutMs = 5000) {
        return waitUntil([this] { return closed_; }, timeoutMs);
    }
    bool closed() const { return closed_; }
    // Stops reading; the node's bytes pile up in the kernel's buffers. While paused Qt reads
    // no more than a little ahead.
    void pause(bool paused) {
        paused_ = paused;
        socket_.setReadBufferSize(paused ? 4096 : 64 << 20);
        if (!paused) {
            read();
        }
    }
    QTcpSocket& socket() { return socket_; }

  private:
    void read() {
        if (paused_) {
            return;
        }
        reader_.append(socket_.readAll());
        QCborMap map;
        std::string error;
        while (reader_.next(map, error) == detail::FrameReader::Step::Ready) {
            detail::Message message;
            if (detail::decode(map, message, error)) {
                received_.push_back(std::move(message));
            }
        }
    }
    QTcpSocket socket_;
    detail::FrameReader reader_{64u << 20};
    std::vector<detail::Message> received_;
    bool closed_ = false;
    bool paused_ = false;
};

}  // namespace kvx::testing
