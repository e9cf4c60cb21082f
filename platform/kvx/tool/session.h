#pragma once
// The kvx tool's one connection to one node, and the event loop that waits for its answers.

#include <QEventLoop>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvx/node.h"
#include "usage.h"

namespace kvx::tool {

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
    explicit Session(bool verbose);

    Sink& sink() { return *sink_; }
    kvx::IKVXNode& node() { return *node_; }
    const std::string& peer() const { return peer_; }

    // Connects to `address`; false (with the message printed) when that fails.
    bool connect(const std::string& address, int timeoutSeconds);

    // Runs events until finish() or pause().
    int wait() {
        if (!done_) {
            loop_.exec();
        }
        return code_;
    }
    void pause() { loop_.quit(); }

    // Ends the wait with exit code `code`, saying `message` when there is one; only the
    // first call counts.
    void finish(int code, const std::string& message = "");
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

}  // namespace kvx::tool
