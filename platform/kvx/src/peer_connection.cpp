#include "peer_connection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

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
                               std::shared_ptr<BufferBudget> budget, QObject* parent)
    : QObject(parent),
      socket_(socket),
      address_(address),
      limits_(limits),
      hello_(std::move(hello)),
      handlers_(std::move(handlers)),
      reader_(limits.maxHelloFrameBytes),
      budget_(std::move(budget)) {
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
        if (held_ && backlog() <= limits_.sendLowWater) {
            held_ = false;
            // Taken from the event loop: this may be inside a write of our own.
            QTimer::singleShot(0, this, [this] { takeInput(); });
        }
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { onDisconnected(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError) {
            onDisconnected();
        } else if (e == QAbstractSocket::HostNotFoundError) {
            close("the name " + address_.substr(0, address_.rfind(':')) + " does not resolve",
                  true);
        } else {
            close(socket_->errorString().toStdString(), true);
        }
    });
    idle_.start();
    if (outgoing) {
        connect(socket_, &QTcpSocket::connected, this, [this] { onConnected(); });
    } else {
        // Each frame goes out as it is written: a small answer does not wait for the
        // acknowledgement of the one before it.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        send(hello_);
    }
}

PeerConnection::~PeerConnection() {
    budget_->used -= counted_;
    socket_->disconnect(this);
    for (QEventLoop* loop : waits_) {
        loop->quit();
    }
}

void PeerConnection::onConnected() {
    address_ = formatAddress(socket_->peerAddress(), socket_->peerPort());
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    send(hello_);
}

void PeerConnection::send(const Message& message) {
    if (!open_) {
        return;
    }
    FrameParts parts = framePartsOf(message);
    const QByteArray* pieces[] = {&parts.head, &parts.payload, &parts.tail};
    size_t sent = 0;  // bytes of the frame the operating system took
    if (socket_->bytesToWrite() == 0 && socket_->state() == QAbstractSocket::ConnectedState) {
        iovec vectors[3];
        int count = 0;
        size_t total = 0;
        for (const QByteArray* piece : pieces) {
            if (!piece->isEmpty()) {
                vectors[count].iov_base = const_cast<char*>(piece->constData());
                vectors[count].iov_len = static_cast<size_t>(piece->size());
                total += vectors[count].iov_len;
                ++count;
            }
        }
        msghdr header{};
        header.msg_iov = vectors;
        header.msg_iovlen = static_cast<size_t>(count);
        ssize_t n;
        do {
            n = ::sendmsg(static_cast<int>(socket_->socketDescriptor()), &header,
                          MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            close(std::string("the connection failed: ") + std::strerror(errno), true);
            return;
        }
        sent = n > 0 ? static_cast<size_t>(n) : 0;
        if (sent == total) {
            ping_.start();
            return;
        }
    }
    // What the operating system did not take waits in the socket's buffer, in order.
    for (const QByteArray* piece : pieces) {
        auto size = static_cast<size_t>(piece->size());
        if (sent >= size) {
            sent -= size;
            continue;
        }
        socket_->write(piece->constData() + sent, static_cast<qint64>(size - sent));
        sent = 0;
    }
    afterWrite();
}

void PeerConnection::afterWrite() {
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
    budget_->used -= counted_;
    counted_ = 0;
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

QHostAddress PeerConnection::peerHost() const {
    return socket_->peerAddress();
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

void PeerConnection::waitUntilSent() {
    if (backlog() == 0) {
        return;
    }
    QPointer<PeerConnection> self(this);
    QEventLoop loop;
    waits_.push_back(&loop);
    connect(socket_, &QTcpSocket::bytesWritten, &loop, [this, &loop] {
        if (backlog() == 0) {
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
    takeInput();
}

void PeerConnection::takeInput() {
    if (reading_) {
        // A message being handled runs events: the loop below takes these bytes after it.
        moreToRead_ = true;
        return;
    }
    if (held_ || !open_) {
        // Left in the socket: while held, the peer's bytes wait in the kernel's buffers.
        return;
    }
    QPointer<PeerConnection> self(this);
    reading_ = true;
    do {
        moreToRead_ = false;
        qint64 available = socket_->bytesAvailable();
        qint64 got = socket_->read(reader_.reserve(available), available);
        reader_.commit(got > 0 ? got : 0);
        handleFrames();
    } while (self && open_ && !held_ && moreToRead_);
    if (self) {
        reading_ = false;
        if (open_) {
            account();
        }
    }
}

bool PeerConnection::account() {
    int64_t now = reader_.buffered();
    budget_->used += now - counted_;
    counted_ = now;
    if (now > 0 && budget_->used > budget_->limit) {
        close("sent bytes of an unfinished frame while the node held " +
                  std::to_string(budget_->used >> 10) + " KiB of them for all its peers (limit " +
                  std::to_string(budget_->limit >> 10) + " KiB)",
              true);
        return false;
    }
    return true;
}

void PeerConnection::handleFrames() {
    QPointer<PeerConnection> self(this);
    while (self && open_) {
        if (backlog() > limits_.sendHighWater) {
            // The peer does not read its answers: no more requests are taken from it until
            // it has read most of them.
            held_ = true;
            return;
        }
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
        reader_.setMaxFrameBytes(limits_.maxFrameBytes);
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
