#include "peer_table.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include "node_support.h"

namespace kvx::detail {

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

std::string peerName(const PeerConnection& connection) {
    if (connection.isGreeted()) {
        return "peer " + connection.peer().node + " (" + connection.address() + ")";
    }
    return "peer " + connection.address();
}

PeerTable::PeerTable(const Limits& limits, QObject& context, Hooks hooks)
    : limits_(limits), context_(context), hooks_(std::move(hooks)) {}

void PeerTable::startAccepting(QTcpServer& server) {
    stopAccepting();
    server_ = &server;
    acceptFailing_ = false;
    // The node accepts by itself, to know why an accept failed and to try again: the
    // server's own accepting stays paused.
    server.pauseAccepting();
    acceptNotifier_ =
        new QSocketNotifier(server.socketDescriptor(), QSocketNotifier::Read, &server);
    // Called once while descriptors are plenty: in a sanitizer build the first check of a
    // call opens a pipe, which the path run when descriptors are out could not.
    acceptNotifier_->setEnabled(true);
    QObject::connect(acceptNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { acceptPending(); });
}

void PeerTable::stopAccepting() {
    delete acceptNotifier_.data();
    acceptNotifier_ = nullptr;
    server_ = nullptr;
}

void PeerTable::acceptPending() {
    if (!server_ || !acceptNotifier_) {
        return;
    }
    const auto listener = static_cast<int>(server_->socketDescriptor());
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
                hooks_.log(std::string("cannot accept connections: ") + std::strerror(error) +
                               "; trying again every " + std::to_string(limits_.acceptRetryMs) +
                               " ms",
                           true);
            }
            // The waiting connections stay in the queue until accepting works again.
            acceptNotifier_->setEnabled(false);
            QPointer<QSocketNotifier> notifier = acceptNotifier_;
            QTimer::singleShot(limits_.acceptRetryMs, &context_, [notifier] {
                if (notifier) {
                    notifier->setEnabled(true);
                }
            });
            return;
        }
        if (acceptFailing_) {
            acceptFailing_ = false;
            hooks_.log("accepting connections again after " +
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
        add(socket, false, address);
    }
}

void PeerTable::logRefused(const std::string& why) {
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
    hooks_.log(why + more, true);
}

PeerConnection* PeerTable::add(QTcpSocket* socket, bool outgoing, const std::string& address) {
    budget_->limit = limits_.maxBufferedBytes;
    auto* connection = new PeerConnection(socket, outgoing, address, limits_, hooks_.hello(),
                                          hooks_.handlers, budget_, &context_);
    std::erase_if(connections_, [](const auto& c) { return c.isNull(); });
    connections_.emplace_back(connection);
    return connection;
}

bool PeerTable::connectTo(const std::string& address) {
    QHostAddress host;
    std::string name;
    quint16 port = 0;
    if (!splitAddress(address, host, name, port)) {
        return false;
    }
    auto* socket = new QTcpSocket();
    add(socket, true, address);
    if (name.empty()) {
        socket->connectToHost(host, port);
    } else {
        socket->connectToHost(QString::fromStdString(name), port);
    }
    return true;
}

PeerConnection* PeerTable::find(const std::string& nodeID) const {
    for (const auto& connection : connections_) {
        if (connection && connection->isOpen() && connection->isGreeted() &&
            connection->peer().node == nodeID) {
            return connection.data();
        }
    }
    return nullptr;
}

std::vector<PeerConnection*> PeerTable::greeted() const {
    std::vector<PeerConnection*> found;
    for (const auto& connection : connections_) {
        if (connection && connection->isOpen() && connection->isGreeted()) {
            found.push_back(connection.data());
        }
    }
    return found;
}

bool PeerTable::nodeConnectedElsewhere(const PeerConnection& connection) const {
    const std::string& id = connection.peer().node;
    for (const auto& other : connections_) {
        if (other && other.data() != &connection && other->isOpen() && other->isGreeted() &&
            other->peer().node == id) {
            return true;
        }
    }
    return false;
}

void PeerTable::closeAll(const std::string& reason) {
    auto connections = connections_;
    for (auto& connection : connections) {
        if (connection) {
            connection->close(reason, false);
        }
    }
}

void PeerTable::remove(const PeerConnection& connection) {
    std::erase_if(connections_,
                  [&](const auto& c) { return c.isNull() || c.data() == &connection; });
}

}  // namespace kvx::detail
