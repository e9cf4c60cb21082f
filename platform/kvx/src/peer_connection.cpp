#include "peer_connection.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>

namespace kvx::detail {
namespace {

// Qt reads no more than this ahead of the frames taken, so a node that is busy with one
// peer's messages holds little of that peer's later bytes.
constexpr qint64 kReadAhead = 1 << 20;

std::string seconds(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string formatAddress(const QHostAddress& host, quint16 port) {
    bool isV4 = false;
    quint32 v4 = host.toIPv4Address(&isV4);
    std::string text = isV4 ? QHostAddress(v4).toString().toStdString()
                            : "[" + host.toString().toStdString() + "]";
    return text + ":" + std::to_string(port);
}

PeerConnection::PeerConnection(QTcpSocket* socket, bool outgoing, const std::string& address,
                               const Limits& limits, Hello hello, Handlers handlers,
                               QObject* parent)
    : QObject(parent),
      socket_(socket),
      address_(address),
      limits_(limits),
      hello_(std::move(hello)),
      handlers_(std::move(handlers)),
      reader_(limits.maxFrameBytes) {
    socket_->setParent(this);
    socket_->setReadBufferSize(kReadAhead);
    idle_.setSingleShot(true);
    idle_.setInterval(limits_.idleMs);
    ping_.setSingleShot(true);
    ping_.setInterval(limits_.pingMs);
    stall_.setSingleShot(true);
    stall_.setInterval(limits_.idleMs);
    connect(&idle_, &QTimer::timeout, this,
            [this] { close("sent nothing for " + seconds(limits_.idleMs), true); });
    connect(&stall_, &QTimer::timeout, this,
            [this] { close("took none of our bytes for " + seconds(limits_.idleMs), true); });
    connect(&ping_, &QTimer::timeout, this, [this] { send(Ping{}); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (backlog() > 0) {
            stall_.start();
        } else {
            stall_.stop();
        }
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { onDisconnected(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError) {
            onDisconnected();
        } else {
            close(socket_->errorString().toStdString(), true);
        }
    });
    idle_.start();
    if (outgoing) {
        connect(socket_, &QTcpSocket::connected, this, [this] { onConnected(); });
    } else {
        send(hello_);
    }
}

PeerConnection::~PeerConnection() {
    socket_->disconnect(this);
    for (QEventLoop* loop : waits_) {
        loop->quit();
    }
}

void PeerConnection::onConnected() {
    address_ = formatAddress(socket_->peerAddress(), socket_->peerPort());
    send(hello_);
}

void PeerConnection::send(const Message& message) {
    if (!open_) {
        return;
    }
    socket_->write(frameOf(message));
    ping_.start();
    if (!stall_.isActive()) {
        stall_.start();
    }
}

void PeerConnection::close(const std::string& reason, bool isError) {
    if (!open_) {
        return;
    }
    open_ = false;
    reason_ = reason;
    reasonIsError_ = isError;
    idle_.stop();
    stall_.stop();
    ping_.stop();
    for (QEventLoop* loop : waits_) {
        loop->quit();
    }
    socket_->disconnect(this);
    socket_->abort();
    deleteLater();
    if (handlers_.closed) {
        handlers_.closed(*this);
    }
}

void PeerConnection::onDisconnected() {
    close("the peer closed the connection", false);
}

int64_t PeerConnection::backlog() const {
    return open_ ? socket_->bytesToWrite() : 0;
}

void PeerConnection::waitForDrain() {
    if (backlog() <= limits_.sendHighWater) {
        return;
    }
    QPointer<PeerConnection> self(this);
    QEventLoop loop;
    waits_.push_back(&loop);
    connect(socket_, &QTcpSocket::bytesWritten, &loop, [this, &loop] {
        if (backlog() <= limits_.sendLowWater) {
            loop.quit();
        }
    });
    loop.exec();
    if (self) {
        std::erase(waits_, &loop);
    }
}

void PeerConnection::onReadyRead() {
    idle_.start();
    if (reading_) {
        // A message being handled runs events: the loop below takes these bytes after it.
        moreToRead_ = true;
        return;
    }
    QPointer<PeerConnection> self(this);
    reading_ = true;
    do {
        moreToRead_ = false;
        reader_.append(socket_->read(socket_->bytesAvailable()));
        handleFrames();
    } while (self && open_ && moreToRead_);
    if (self) {
        reading_ = false;
    }
}

void PeerConnection::handleFrames() {
    QPointer<PeerConnection> self(this);
    while (self && open_) {
        QCborMap map;
        std::string error;
        FrameReader::Step step = reader_.next(map, error);
        if (step == FrameReader::Step::NeedMore) {
            return;
        }
        if (step == FrameReader::Step::Failed) {
            close("sent " + error, true);
            return;
        }
        Message message;
        if (!decode(map, message, error)) {
            close("sent " + error, true);
            return;
        }
        handle(message);
    }
}

void PeerConnection::handle(Message& message) {
    if (auto* hello = std::get_if<Hello>(&message)) {
        if (greeted_) {
            close("said hello twice", true);
            return;
        }
        if (hello->protocol != kProtocol) {
            close("speaks protocol " + std::to_string(hello->protocol) + ", this node " +
                      std::to_string(kProtocol),
                  true);
            return;
        }
        peer_ = std::move(*hello);
        greeted_ = true;
        if (handlers_.greeted) {
            handlers_.greeted(*this);
        }
        return;
    }
    if (!greeted_) {
        close(std::string("sent a ") + typeName(message) + " message before its hello", true);
        return;
    }
    if (std::holds_alternative<Ping>(message)) {
        return;
    }
    if (handlers_.message) {
        handlers_.message(*this, message);
    }
}

}  // namespace kvx::detail
