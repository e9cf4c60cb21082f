// The kvx tool's connection to one node.
#include "session.h"

#include <QTimer>

#include "platform/errors.h"
#include "usage.h"

namespace kvx::tool {

Session::Session(bool verbose) : node_(kvx::newNode()), sink_(std::make_shared<Sink>()) {
    node_->Configure("kvx", 0, 1, "KVX", "", "");
    node_->SetQuiet(!verbose);
    node_->connectEvents(sink_);
    sink_->disconnected = [this](std::string& reason) {
        if (!done_) {
            finish(kNetwork, (peer_.empty() ? "cannot connect to " : "connection to ") + address_ +
                                 (peer_.empty() ? ": " : " lost: ") + reason);
        }
    };
}

bool Session::connect(const std::string& address, int timeoutSeconds) {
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

void Session::finish(int code, const std::string& message) {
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

}  // namespace kvx::tool
