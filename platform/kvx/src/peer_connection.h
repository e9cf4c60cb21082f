#pragma once
// One TCP connection to a peer: frames in and out, the hello each side sends first, the idle
// and ping timers, and the bytes waiting to go out. What the messages mean is the node's.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "kvx/types.h"
#include "messages.h"

class QTcpSocket;
class QEventLoop;
class QHostAddress;

namespace kvx::detail {

// "HOST:PORT", an IPv6 host in brackets, an IPv4 address mapped into IPv6 as IPv4.
std::string formatAddress(const QHostAddress& host, quint16 port);

// The bytes of unfinished frames that all the connections of one node hold, and its limit.
struct BufferBudget {
    int64_t used = 0;
    int64_t limit = 0;
};

class PeerConnection : public QObject {
  public:
    struct Handlers {
        // The peer's hello arrived.
        std::function<void(PeerConnection&)> greeted;
        // A later message other than a ping.
        std::function<void(PeerConnection&, Message&)> message;
        // The connection ended (called once); reason() says why.
        std::function<void(PeerConnection&)> closed;
    };

    // Takes over `socket`. An outgoing socket is still connecting to `address`; the hello
    // goes out once it is connected. An incoming one says hello at once.
    PeerConnection(QTcpSocket* socket, bool outgoing, const std::string& address,
                   const Limits& limits, Hello hello, Handlers handlers,
                   std::shared_ptr<BufferBudget> budget, QObject* parent);
    ~PeerConnection() override;

    // Sends a message; nothing once the connection is closed. The frame goes to the
    // operating system in one call when nothing of ours waits before it; what it does not
    // take waits in the socket's buffer.
    void send(const Message& message);
    // Ends the connection for `reason`; the object deletes itself later.
    void close(const std::string& reason, bool isError);

    bool isOpen() const { return open_; }
    bool isGreeted() const { return greeted_; }
    const Hello& peer() const { return peer_; }
    // "HOST:PORT" of the other end, and its host.
    const std::string& address() const { return address_; }
    QHostAddress peerHost() const;
    const std::string& reason() const { return reason_; }
    bool reasonIsError() const { return reasonIsError_; }
    // Bytes written and not yet taken by the operating system.
    int64_t backlog() const;
    // Runs events while more than the send limit waits to go out, until no more than the
    // low limit is left or the connection ends.
    void waitForDrain();
    // Runs events until nothing of ours waits in the socket's buffer (or the connection
    // ends), so that the next frame goes to the operating system straight from where it lies.
    void waitUntilSent();

  private:
    void onConnected();
    void onReadyRead();
    // Takes what has arrived and handles its messages, unless held.
    void takeInput();
    // Counts the bytes of unfinished frames against the node's budget; false (and closed)
    // when this connection takes it over.
    bool account();
    void afterWrite();
    void onDisconnected();
    void handleFrames();
    void handle(Message& message);

    QTcpSocket* socket_;
    std::string address_;
    Limits limits_;
    Hello hello_;
    Handlers handlers_;
    FrameReader reader_;
    QTimer idle_;   // nothing received for the idle time
    QTimer stall_;  // bytes of ours waiting, none taken for the idle time
    QTimer ping_;
    Hello peer_;
    bool open_ = true;
    bool greeted_ = false;
    bool reading_ = false;
    bool moreToRead_ = false;
    // No further message is taken while more than the send limit waits to go out.
    bool held_ = false;
    std::shared_ptr<BufferBudget> budget_;
    int64_t counted_ = 0;  // this connection's bytes in budget_
    std::string reason_;
    bool reasonIsError_ = false;
    std::vector<QEventLoop*> waits_;
};

}  // namespace kvx::detail
