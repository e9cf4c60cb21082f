#pragma once
// The node's peer table: its connections, who said hello at their other end, and taking new
// ones within the limits, whether a peer connects to the node or the node to a peer.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvx/types.h"
#include "messages.h"
#include "peer_connection.h"

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace kvx::detail {

// "peer NODE (ADDRESS)" once the peer said hello, "peer ADDRESS" before, for log lines.
std::string peerName(const PeerConnection& connection);

class PeerTable {
  public:
    // What the table needs of its node.
    struct Hooks {
        std::function<Hello()> hello;  // the hello each new connection says
        std::function<void(const std::string& text, bool isError)> log;
        PeerConnection::Handlers handlers;  // given to every connection
    };

    // `limits` are the node's, read whenever a connection comes; connections are children
    // of `context`.
    PeerTable(const Limits& limits, QObject& context, Hooks hooks);
    PeerTable(const PeerTable&) = delete;
    PeerTable& operator=(const PeerTable&) = delete;

    // Takes the connections that come to `server` (which listens) from now on. When
    // accepting fails (descriptors ran out, say), the episode is logged once and accepting
    // tried again after a while.
    void startAccepting(QTcpServer& server);
    // Takes no more connections; call before the server is closed.
    void stopAccepting();

    // Starts a connection to "HOST:PORT" ("[IPv6]:PORT"); false when the text is not one.
    bool connectTo(const std::string& address);
    // The open connection whose peer said hello as node `nodeID`; nullptr when none is.
    PeerConnection* find(const std::string& nodeID) const;
    // The open connections whose peers said hello, in the order they came.
    std::vector<PeerConnection*> greeted() const;
    // True when an open connection other than `connection` has said hello as its node.
    bool nodeConnectedElsewhere(const PeerConnection& connection) const;
    // Closes every connection, for `reason`.
    void closeAll(const std::string& reason);
    // Forgets a connection that has closed.
    void remove(const PeerConnection& connection);

  private:
    PeerConnection* add(QTcpSocket* socket, bool outgoing, const std::string& address);
    void acceptPending();
    // Logs a refused connection: the first of a while, then how many more there were.
    void logRefused(const std::string& why);

    const Limits& limits_;
    QObject& context_;
    Hooks hooks_;
    QPointer<QTcpServer> server_;
    QPointer<QSocketNotifier> acceptNotifier_;  // a child of server_
    std::shared_ptr<BufferBudget> budget_ = std::make_shared<BufferBudget>();
    bool acceptFailing_ = false;  // since the last failed accept, none succeeded
    int64_t acceptFailedSince_ = 0;
    int64_t refusedLoggedAt_ = -1;  // when a refused connection was last logged (ms)
    int refusedSinceLog_ = 0;
    std::vector<QPointer<PeerConnection>> connections_;
};

}  // namespace kvx::detail
