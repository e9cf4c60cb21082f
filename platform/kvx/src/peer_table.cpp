// The node's peer table: the connections, who says hello at their other end, the nodes they
// are, and accepting new ones within the limits.
#include "node.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include "kvx/info.h"
#include "node_support.h"

namespace kvx::detail {

using platform::TextArray;
using platform::Variant;

namespace {

// Splits "HOST:PORT" ("[IPv6]:PORT" for IPv6); HOST is an address or, in `name`, a host name
// to resolve. False when it is not one.
bool splitAddress(const std::string& address, QHostAddress& host, std::string& name,
                  quint16& port) {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::string hostText = address.substr(0, colon);
    if (hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']') {
        hostText = hostText.substr(1, hostText.size() - 2);
    }
    std::string portText = address.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    int value = std::stoi(portText);
    if (value < 1 || value > 65535) {
        return false;
    }
    if (hostText == "localhost") {
        hostText = "127.0.0.1";
    }
    port = static_cast<quint16>(value);
    if (host.setAddress(QString::fromStdString(hostText))) {
        return true;
    }
    // A host name: letters, digits, "-" and "." only.
    if (hostText.size() > 253 ||
        hostText.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-.") != std::string::npos) {
        return false;
    }
    name = hostText;
    return true;
}

}  // namespace

std::string Node::peerName(const PeerConnection& connection) const {
    if (connection.isGreeted()) {
        return "peer " + connection.peer().node + " (" + connection.address() + ")";
    }
    return "peer " + connection.address();
}

int Node::pendingFrom(const PeerConnection& connection) const {
    int count = 0;
    for (const auto& [id, request] : inbound_) {
        count += request.connection == &connection ? 1 : 0;
    }
    return count;
}

void Node::LookupNode(const std::string& NodeID, bool bExact, std::vector<NodeRecord>& Records) {
    checkOpen("LookupNode");
    Records.clear();
    auto matches = [&](const std::string& id) {
        return bExact ? id == NodeID : id.compare(0, NodeID.size(), NodeID) == 0;
    };
    if (matches(id_)) {
        Records.push_back({id_, ListenAddress(), server_ ? server_->serverPort() : 0, name_, kind_,
                           tag_, 0, kVersion});
    }
    for (const auto& connection : connections_) {
        if (connection && connection->isOpen() && connection->isGreeted() &&
            matches(connection->peer().node)) {
            const Hello& peer = connection->peer();
            Records.push_back({peer.node, connection->address(), peer.port, peer.name, peer.kind,
                               peer.tag, pendingFrom(*connection), peer.version});
        }
    }
}

void Node::acceptPending() {
    if (!server_ || !acceptNotifier_) {
        return;
    }
    const int listener = static_cast<int>(server_->socketDescriptor());
    // A bounded batch, so that a flood of connections leaves room for other events.
    for (int batch = 0; batch < 256; ++batch) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
                continue;  // that connection went before it was taken
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            if (!acceptFailing_) {
                acceptFailing_ = true;
                acceptFailedSince_ = nowMs();
                log(std::string("cannot accept connections: ") + std::strerror(error) +
                        "; trying again every " + std::to_string(limits_.acceptRetryMs) + " ms",
                    true);
            }
            // The waiting connections stay in the queue until accepting works again.
            acceptNotifier_->setEnabled(false);
            QPointer<QSocketNotifier> notifier(acceptNotifier_);
            QTimer::singleShot(limits_.acceptRetryMs, &context_, [notifier] {
                if (notifier) {
                    notifier->setEnabled(true);
                }
            });
            return;
        }
        if (acceptFailing_) {
            acceptFailing_ = false;
            log("accepting connections again after " +
                    std::to_string((nowMs() - acceptFailedSince_ + 500) / 1000) + " s",
                false);
        }
        auto* socket = new QTcpSocket();
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        std::string address = formatAddress(socket->peerAddress(), socket->peerPort());
        int total = 0;
        int fromAddress = 0;
        for (const auto& connection : connections_) {
            if (connection && connection->isOpen()) {
                ++total;
                fromAddress += connection->peerHost().isEqual(socket->peerAddress()) ? 1 : 0;
            }
        }
        std::string refusal;
        if (total >= limits_.maxConnections) {
            refusal = "the node holds " + std::to_string(total) + " connections, its limit";
        } else if (fromAddress >= limits_.maxConnectionsPerAddress) {
            refusal = "the node holds " + std::to_string(fromAddress) +
                      " connections from that address, its limit";
        }
        if (!refusal.empty()) {
            logRefused("refused a connection from " + address + ": " + refusal);
            socket->abort();
            delete socket;
            continue;
        }
        addConnection(socket, false, address);
    }
}

void Node::logRefused(const std::string& why) {
    // One line, then at most one a minute with the count of those not logged.
    constexpr int64_t kQuietMs = 60'000;
    int64_t now = nowMs();
    if (refusedLoggedAt_ >= 0 && now - refusedLoggedAt_ < kQuietMs) {
        ++refusedSinceLog_;
        return;
    }
    std::string more = refusedSinceLog_ > 0 ? " (and " + std::to_string(refusedSinceLog_) +
                                                  " more since the last such line)"
                                            : "";
    refusedLoggedAt_ = now;
    refusedSinceLog_ = 0;
    log(why + more, true);
}

PeerConnection* Node::addConnection(QTcpSocket* socket, bool outgoing, const std::string& address) {
    PeerConnection::Handlers handlers;
    handlers.greeted = [this](PeerConnection& c) { onGreeted(c); };
    handlers.message = [this](PeerConnection& c, Message& m) { onMessage(c, m); };
    handlers.closed = [this](PeerConnection& c) { onClosed(c); };
    budget_->limit = limits_.maxBufferedBytes;
    auto* connection = new PeerConnection(socket, outgoing, address, limits_, ownHello(),
                                          std::move(handlers), budget_, &context_);
    std::erase_if(connections_, [](const auto& c) { return c.isNull(); });
    connections_.emplace_back(connection);
    return connection;
}

void Node::closeConnection(PeerConnection& connection, const std::string& reason, bool isError) {
    connection.close(reason, isError);
}

void Node::ConnectTo(const std::string& Address) {
    checkOpen("ConnectTo");
    QHostAddress host;
    std::string name;
    quint16 port = 0;
    if (!splitAddress(Address, host, name, port)) {
        throw invalid("ConnectTo", "\"" + Address + "\" is not HOST:PORT");
    }
    auto* socket = new QTcpSocket();
    addConnection(socket, true, Address);
    if (name.empty()) {
        socket->connectToHost(host, port);
    } else {
        socket->connectToHost(QString::fromStdString(name), port);
    }
}

PeerConnection& Node::connectionOf(const std::string& nodeID, const char* operation) {
    checkOpen(operation);
    for (auto& connection : connections_) {
        if (connection && connection->isOpen() && connection->isGreeted() &&
            connection->peer().node == nodeID) {
            return *connection;
        }
    }
    throw invalid(operation, "no node " + nodeID + " is connected");
}

void Node::onGreeted(PeerConnection& connection) {
    // A handler may drop the last other holder of this node.
    auto keep = weak_from_this().lock();
    const std::string& id = connection.peer().node;
    bool taken = id == id_;
    for (const auto& other : connections_) {
        taken = taken || (other && other.data() != &connection && other->isOpen() &&
                          other->isGreeted() && other->peer().node == id);
    }
    if (taken) {
        closeConnection(connection, "said hello as node " + id + ", which is connected already",
                        true);
        return;
    }
    log(peerName(connection) + " connected: \"" + connection.peer().name + "\", version " +
            connection.peer().version,
        false);
    std::string nodeID = id;
    std::string address = connection.address();
    try {
        raise([&](IKVXNodeEvents& sink) { sink.PeerConnected(nodeID, address); });
    } catch (const std::exception& e) {
        log(std::string("PeerConnected failed: ") + e.what(), true);
    }
}

void Node::onClosed(PeerConnection& connection) {
    // A handler may drop the last other holder of this node.
    auto keep = weak_from_this().lock();
    std::string nodeID = connection.isGreeted() ? connection.peer().node : "";
    for (auto it = inbound_.begin(); it != inbound_.end();) {
        if (it->second.connection == &connection) {
            abandoned_[it->first] = it->second.nodeID;
            it = inbound_.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(outbound_,
                  [&](const auto& entry) { return entry.second.connection == &connection; });
    std::erase_if(connections_,
                  [&](const auto& c) { return c.isNull() || c.data() == &connection; });
    log(peerName(connection) + " disconnected: " + connection.reason(), connection.reasonIsError());
    std::string address = connection.address();
    std::string reason = connection.reason();
    try {
        raise([&](IKVXNodeEvents& sink) { sink.PeerDisconnected(nodeID, address, reason); });
    } catch (const std::exception& e) {
        log(std::string("PeerDisconnected failed: ") + e.what(), true);
    }
}

}  // namespace kvx::detail
