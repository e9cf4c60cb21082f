#include "node.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvx/info.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace kvx::detail {
namespace {

using platform::Error;
using platform::TextArray;
using platform::Variant;

Error invalid(const char* operation, const std::string& why) {
    return Error(platform::err::InvalidCall, operation,
                 std::string(platform::describeError(platform::err::InvalidCall)) + ": " + why);
}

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

// A list of texts for the wire: an array's elements, nothing for empty or "".
std::optional<std::vector<std::string>> listOf(const Variant& value, const char* operation) {
    if (value.isEmpty() || value.isMissing() || (value.isText() && value.text().empty())) {
        return std::nullopt;
    }
    if (value.type() != Variant::Type::Array) {
        throw Error(platform::err::TypeMismatch, operation);
    }
    return value.toTextArray().items;
}

Variant variantOf(const std::optional<std::vector<std::string>>& list) {
    return list ? Variant(TextArray{0, *list}) : Variant();
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A whole number from low to high in the environment variable `name`, if it is set;
// false (with the reason in `error`) for any other text.
bool limitFromEnvironment(const char* name, int64_t low, int64_t high, int64_t& value,
                          std::string& error) {
    const char* text = std::getenv(name);
    if (!text) {
        return true;
    }
    std::string given = text;
    if (given.empty() || given.size() > 12 ||
        given.find_first_not_of("0123456789") != std::string::npos || std::stoll(given) < low ||
        std::stoll(given) > high) {
        error = std::string(name) + " \"" + given + "\" is not a whole number from " +
                std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    value = std::stoll(given);
    return true;
}

}  // namespace

// ---- RemoteProc ------------------------------------------------------------------------

std::shared_ptr<platform::Object> RemoteProc::queryInterface(const platform::Guid& iid) {
    return iid == IID_KVXRemoteProc ? shared_from_this() : nullptr;
}

std::shared_ptr<Node> RemoteProc::node(const char* operation) const {
    auto node = node_.lock();
    if (!node) {
        throw invalid(operation, "the node of this procedure is gone");
    }
    node->checkOpen(operation);
    return node;
}

void RemoteProc::Register(const std::string& ProcName, int32_t MinParams) {
    auto owner = node("Register");
    if (ProcName.empty()) {
        throw invalid("Register", "a procedure needs a name");
    }
    if (MinParams < 0) {
        throw invalid("Register", "MinParams below 0");
    }
    owner->checkName(*this, ProcName);
    name_ = ProcName;
    minParams_ = MinParams;
}

void RemoteProc::SendResult(const std::string& reqID, const TextArray& Result) {
    node("SendResult")->sendResult(*this, reqID, Result);
}

int RemoteProc::connectEvents(std::shared_ptr<IKVXRemoteProcEvents> sink) {
    return sinks_.connect(std::move(sink));
}

void RemoteProc::disconnectEvents(int cookie) {
    sinks_.disconnect(cookie);
}

// ---- Node ------------------------------------------------------------------------------

Node::Node() : id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {}

// The connections go with context_, without events: nobody is left to receive them.
Node::~Node() = default;

std::shared_ptr<platform::Object> Node::queryInterface(const platform::Guid& iid) {
    return iid == IID_KVXNode ? shared_from_this() : nullptr;
}

template <class F>
void Node::raise(F&& f) {
    sinks_.forEach(f);
}

void Node::log(const std::string& text, bool isError) {
    if (!quiet_) {
        std::fprintf(stderr, "kvx: %s\n", text.c_str());
    }
    try {
        std::string line = text;
        bool error = isError;
        raise([&](IKVXNodeEvents& sink) { sink.Log(line, error); });
    } catch (const std::exception&) {
        // A log line that cannot be delivered has already gone to standard error.
    }
}

void Node::checkOpen(const char* operation) const {
    if (closed_) {
        throw invalid(operation, "the node is closed");
    }
}

std::string Node::newID(char prefix) {
    return prefix + std::to_string(++lastID_);
}

std::string Node::peerName(const PeerConnection& connection) const {
    if (connection.isGreeted()) {
        return "peer " + connection.peer().node + " (" + connection.address() + ")";
    }
    return "peer " + connection.address();
}

Hello Node::ownHello() const {
    Hello hello;
    hello.node = id_;
    hello.name = name_;
    hello.tag = tag_;
    hello.version = kVersion;
    hello.kind = kind_;
    hello.port = server_ ? server_->serverPort() : 0;
    hello.sites = sites_;
    return hello;
}

int Node::pendingFrom(const PeerConnection& connection) const {
    int count = 0;
    for (const auto& [id, request] : inbound_) {
        count += request.connection == &connection ? 1 : 0;
    }
    return count;
}

void Node::Configure(const std::string& Name, int32_t Port, int32_t Kind, const std::string& Tag,
                     const std::string& BindAddress, const std::string& NodeID) {
    checkOpen("Configure");
    if (Port < 0 || Port > 65535) {
        throw invalid("Configure", "port " + std::to_string(Port) + " is not from 0 to 65535");
    }
    name_ = Name;
    port_ = Port;
    kind_ = Kind;
    tag_ = Tag;
    bind_ = BindAddress;
    if (!NodeID.empty()) {
        id_ = NodeID;
    }
    sites_.clear();
}

void Node::AddSite(const std::string& Site) {
    checkOpen("AddSite");
    sites_.push_back(Site);
}

void Node::Listen(int32_t Port, bool& bSuccess) {
    checkOpen("Listen");
    bSuccess = false;
    if (Port < 0 || Port > 65535) {
        throw invalid("Listen", "port " + std::to_string(Port) + " is not from 0 to 65535");
    }
    int32_t port = Port;
    triedPort_ = port == 0 ? port_ : port;
    if (port == 0) {
        port = port_;
        if (const char* text = std::getenv("KVX_PORT")) {
            std::string value = text;
            if (value.empty() || value.size() > 5 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) > 65535) {
                log("cannot listen: KVX_PORT \"" + value + "\" is not a port number", true);
                return;
            }
            port = std::stoi(value);
            triedPort_ = port;
        }
    }
    std::string bind = bind_.empty() ? "127.0.0.1" : bind_;
    if (const char* text = std::getenv("KVX_BIND"); text && *text) {
        bind = text;
    }
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(bind))) {
        log("cannot listen: \"" + bind + "\" is not an IP address", true);
        return;
    }
    int64_t connections = limits_.maxConnections;
    int64_t perAddress = limits_.maxConnectionsPerAddress;
    int64_t bufferedMiB = limits_.maxBufferedBytes >> 20;
    std::string error;
    if (!limitFromEnvironment("KVX_MAX_CONNECTIONS", 1, 1'000'000, connections, error) ||
        !limitFromEnvironment("KVX_MAX_CONNECTIONS_PER_ADDRESS", 1, 1'000'000, perAddress, error) ||
        !limitFromEnvironment("KVX_MAX_BUFFERED_MIB", 1, 1 << 20, bufferedMiB, error)) {
        log("cannot listen: " + error, true);
        return;
    }
    limits_.maxConnections = static_cast<int>(connections);
    limits_.maxConnectionsPerAddress = static_cast<int>(perAddress);
    if (std::getenv("KVX_MAX_BUFFERED_MIB")) {
        limits_.maxBufferedBytes = bufferedMiB << 20;
    }
    if (server_) {
        delete acceptNotifier_;
        acceptNotifier_ = nullptr;
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    auto* server = new QTcpServer(&context_);
    if (!server->listen(address, static_cast<quint16>(port))) {
        log("cannot listen on " + formatAddress(address, static_cast<quint16>(port)) + ": " +
                server->errorString().toStdString(),
            true);
        delete server;
        return;
    }
    server_ = server;
    acceptFailing_ = false;
    // The node accepts by itself, to know why an accept failed and to try again: the
    // server's own accepting stays paused.
    server_->pauseAccepting();
    acceptNotifier_ =
        new QSocketNotifier(server_->socketDescriptor(), QSocketNotifier::Read, server_);
    // Called once while descriptors are plenty: in a sanitizer build the first check of a
    // call opens a pipe, which the path run when descriptors are out could not.
    acceptNotifier_->setEnabled(true);
    QObject::connect(acceptNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { acceptPending(); });
    log("listening on " + ListenAddress() + " as node " + id_, false);
    bSuccess = true;
}

void Node::Disconnect(bool& bSuccess) {
    checkOpen("Disconnect");
    bSuccess = server_ != nullptr;
    if (server_) {
        delete acceptNotifier_;
        acceptNotifier_ = nullptr;
        server_->close();
        delete server_;
        server_ = nullptr;
        log("stopped listening", false);
    }
    auto connections = connections_;
    for (auto& connection : connections) {
        if (connection) {
            closeConnection(*connection, "the node disconnected", false);
        }
    }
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

void Node::SendReply(const std::string& nodeID, const std::string& reqID, const Bytes& Data,
                     int32_t Status, const std::string& ErrorText,
                     const std::shared_ptr<platform::Object>& Reserved1,
                     const std::shared_ptr<platform::Object>& Reserved2, const Variant& Headers) {
    // The wait below runs events, which may release the last other holder of this node.
    auto keep = shared_from_this();
    checkOpen("SendReply");
    if (Status != kStatusMore && Status != kStatusLast) {
        throw invalid("SendReply", "status " + std::to_string(Status) + " is neither 1 nor 2");
    }
    if (Reserved1 || Reserved2) {
        throw invalid("SendReply", "the two object arguments must be empty");
    }
    auto headers = listOf(Headers, "SendReply");
    bool last = Status == kStatusLast || !ErrorText.empty();
    auto found = inbound_.find(reqID);
    if (found == inbound_.end() || found->second.proc) {
        auto gone = abandoned_.find(reqID);
        if (gone != abandoned_.end() && gone->second == nodeID) {
            if (last) {
                abandoned_.erase(gone);
            }
            return;
        }
        throw invalid("SendReply", "no file request " + reqID + " is waiting for its reply");
    }
    if (found->second.nodeID != nodeID) {
        throw invalid("SendReply", "request " + reqID + " is not from node " + nodeID);
    }
    QPointer<PeerConnection> connection = found->second.connection;
    Reply reply;
    reply.id = found->second.peerID;
    reply.status = last ? kStatusLast : kStatusMore;
    reply.data = QByteArray::fromRawData(reinterpret_cast<const char*>(Data.data()),
                                         static_cast<qsizetype>(Data.size()));
    reply.headers = std::move(headers);
    reply.error = ErrorText;
    if (last) {
        inbound_.erase(found);
    }
    if (connection) {
        // A piece waits for the rest of the one before it, so that it is written from the
        // caller's bytes in one call rather than copied behind it.
        connection->waitUntilSent();
    }
    if (connection) {
        connection->send(reply);
        connection->waitForDrain();
    }
}

void Node::Close() {
    if (closed_) {
        return;
    }
    bool ignored = false;
    Disconnect(ignored);
    closed_ = true;
    inbound_.clear();
    abandoned_.clear();
    outbound_.clear();
    procs_.clear();
}

std::shared_ptr<IKVXRemoteProc> Node::CreateRemoteProc() {
    checkOpen("CreateRemoteProc");
    auto proc = std::make_shared<RemoteProc>(std::dynamic_pointer_cast<Node>(shared_from_this()));
    std::erase_if(procs_, [](const auto& p) { return p.expired(); });
    procs_.push_back(proc);
    return proc;
}

void Node::checkName(const RemoteProc& proc, const std::string& name) const {
    for (const auto& weak : procs_) {
        auto other = weak.lock();
        if (other && other.get() != &proc && platform::equalsIgnoreCase(other->name(), name)) {
            throw invalid("Register", "a procedure named \"" + name + "\" is registered already");
        }
    }
}

void Node::sendResult(const RemoteProc& proc, const std::string& reqID, const TextArray& result) {
    auto found = inbound_.find(reqID);
    if (found == inbound_.end() || found->second.proc != &proc) {
        if (abandoned_.erase(reqID) > 0) {
            return;
        }
        throw invalid("SendResult", "no call " + reqID + " of this procedure is waiting");
    }
    QPointer<PeerConnection> connection = found->second.connection;
    Result message;
    message.id = found->second.peerID;
    message.lower = result.lower;
    message.items = result.items;
    inbound_.erase(found);
    if (connection) {
        connection->send(message);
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

void Node::RequestFile(const std::string& nodeID, const std::string& Resource,
                       const Variant& Metadata, std::string& reqID) {
    PeerConnection& connection = connectionOf(nodeID, "RequestFile");
    Fetch fetch;
    fetch.metadata = listOf(Metadata, "RequestFile");
    fetch.id = newID('q');
    fetch.resource = Resource;
    outbound_[fetch.id] = {&connection, Outbound::Kind::File};
    reqID = fetch.id;
    connection.send(fetch);
}

void Node::CallRemoteProc(const std::string& nodeID, const std::string& ProcName,
                          const TextArray& Params, std::string& reqID) {
    PeerConnection& connection = connectionOf(nodeID, "CallRemoteProc");
    Call call;
    call.id = newID('q');
    call.proc = ProcName;
    call.params = Params.items;
    outbound_[call.id] = {&connection, Outbound::Kind::Call};
    reqID = call.id;
    connection.send(call);
}

void Node::RequestLookup(const std::string& nodeID, const std::string& LookupID, bool bExact,
                         std::string& reqID) {
    PeerConnection& connection = connectionOf(nodeID, "RequestLookup");
    Lookup lookup;
    lookup.id = newID('q');
    lookup.node = LookupID;
    lookup.exact = bExact;
    outbound_[lookup.id] = {&connection, Outbound::Kind::Lookup};
    reqID = lookup.id;
    connection.send(lookup);
}

std::string Node::NodeID() {
    return id_;
}

int32_t Node::ListenPort() {
    return server_ ? server_->serverPort() : triedPort_;
}

std::string Node::ListenAddress() {
    return server_ ? formatAddress(server_->serverAddress(), server_->serverPort()) : "";
}

void Node::SetLimits(const Limits& limits) {
    limits_ = limits;
}

void Node::SetQuiet(bool quiet) {
    quiet_ = quiet;
}

int Node::connectEvents(std::shared_ptr<IKVXNodeEvents> sink) {
    return sinks_.connect(std::move(sink));
}

void Node::disconnectEvents(int cookie) {
    sinks_.disconnect(cookie);
}

// ---- What peers send -------------------------------------------------------------------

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

bool Node::admit(PeerConnection& connection) {
    if (pendingFrom(connection) >= limits_.maxOutstanding) {
        closeConnection(
            connection,
            "had more than " + std::to_string(limits_.maxOutstanding) + " requests outstanding",
            true);
        return false;
    }
    return true;
}

void Node::onMessage(PeerConnection& connection, Message& message) {
    // A handler may drop the last other holder of this node.
    auto keep = weak_from_this().lock();
    QPointer<PeerConnection> alive(&connection);
    try {
        if (auto* fetch = std::get_if<Fetch>(&message)) {
            onFetch(connection, *fetch);
        } else if (auto* call = std::get_if<Call>(&message)) {
            onCall(connection, *call);
        } else if (auto* lookup = std::get_if<Lookup>(&message)) {
            Nodes nodes;
            nodes.id = lookup->id;
            LookupNode(lookup->node, lookup->exact, nodes.records);
            connection.send(nodes);
        } else if (auto* reply = std::get_if<Reply>(&message)) {
            bool last = reply->status == kStatusLast;
            if (takeOutbound(connection, reply->id, Outbound::Kind::File, last)) {
                std::string nodeID = connection.peer().node;
                Bytes data(reply->data.begin(), reply->data.end());
                int32_t status = reply->status;
                Variant headers = variantOf(reply->headers);
                raise([&](IKVXNodeEvents& sink) {
                    sink.ReplyReceived(nodeID, reply->id, data, status, headers, reply->error);
                });
            }
        } else if (auto* result = std::get_if<Result>(&message)) {
            if (takeOutbound(connection, result->id, Outbound::Kind::Call, true)) {
                std::string nodeID = connection.peer().node;
                TextArray items{result->lower, std::move(result->items)};
                raise([&](IKVXNodeEvents& sink) {
                    sink.ResultReceived(nodeID, result->id, items, result->error);
                });
            }
        } else if (auto* nodes = std::get_if<Nodes>(&message)) {
            if (takeOutbound(connection, nodes->id, Outbound::Kind::Lookup, true)) {
                std::string nodeID = connection.peer().node;
                raise([&](IKVXNodeEvents& sink) {
                    sink.LookupReceived(nodeID, nodes->id, nodes->records);
                });
            }
        } else {
            closeConnection(connection,
                            std::string("sent a second ") + typeName(message) + " message", true);
        }
    } catch (const std::exception& e) {
        // Nothing may leave a Qt event handler.
        log(std::string("handling a ") + typeName(message) + " message from " +
                (alive ? peerName(connection) : std::string("a peer")) + " failed: " + e.what(),
            true);
    }
}

bool Node::takeOutbound(PeerConnection& connection, const std::string& id, Outbound::Kind kind,
                        bool last) {
    auto found = outbound_.find(id);
    if (found == outbound_.end() || found->second.connection != &connection ||
        found->second.kind != kind) {
        closeConnection(connection, "answered request " + id + ", which it was not asked", true);
        return false;
    }
    if (last) {
        outbound_.erase(found);
    }
    return true;
}

void Node::onFetch(PeerConnection& connection, Fetch& fetch) {
    if (!admit(connection)) {
        return;
    }
    std::string reqID = newID('r');
    std::string nodeID = connection.peer().node;
    inbound_[reqID] = {&connection, fetch.id, nodeID, nullptr};
    std::string resource = fetch.resource;
    std::string fullPath = ListenAddress() + fetch.resource;
    std::string eventID = reqID;
    std::string eventNode = nodeID;
    Variant range;
    Variant metadata = variantOf(fetch.metadata);
    bool takeNoAction = false;
    std::string failure;
    try {
        raise([&](IKVXNodeEvents& sink) {
            sink.FileRequest(resource, fullPath, eventNode, eventID, range, metadata, takeNoAction);
        });
    } catch (const platform::Error& e) {
        failure = "Error " + std::to_string(e.number()) + ": " + e.description();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        log("file request " + reqID + " for " + fetch.resource + " from " + peerName(connection) +
                " failed: " + failure,
            true);
        answerFetchWithError(reqID, failure);
    } else if (!takeNoAction) {
        answerFetchWithError(reqID, "not served");
    }
}

void Node::answerFetchWithError(const std::string& reqID, const std::string& error) {
    auto found = inbound_.find(reqID);
    if (found == inbound_.end()) {
        abandoned_.erase(reqID);
        return;  // answered already, or the peer has gone
    }
    Reply reply;
    reply.id = found->second.peerID;
    reply.error = error;
    QPointer<PeerConnection> connection = found->second.connection;
    inbound_.erase(found);
    if (connection) {
        connection->send(reply);
    }
}

void Node::onCall(PeerConnection& connection, Call& call) {
    if (!admit(connection)) {
        return;
    }
    std::shared_ptr<RemoteProc> proc;
    for (const auto& weak : procs_) {
        auto candidate = weak.lock();
        if (candidate && !candidate->name().empty() &&
            platform::equalsIgnoreCase(candidate->name(), call.proc)) {
            proc = candidate;
            break;
        }
    }
    std::string reqID = newID('r');
    std::string nodeID = connection.peer().node;
    inbound_[reqID] = {&connection, call.id, nodeID, proc.get()};
    if (!proc) {
        answerCallWithError(reqID, "no procedure named \"" + call.proc + "\"");
        return;
    }
    if (static_cast<int64_t>(call.params.size()) < proc->minParams()) {
        answerCallWithError(reqID, "procedure \"" + call.proc + "\" needs " +
                                       std::to_string(proc->minParams()) + " parameters");
        return;
    }
    std::string procName = call.proc;
    Variant params(TextArray{0, call.params});
    std::string eventID = reqID;
    std::string eventNode = nodeID;
    bool sendOK = false;
    std::string failure;
    try {
        proc->sinks().forEach([&](IKVXRemoteProcEvents& sink) {
            sink.RemoteProcCall(procName, params, eventID, eventNode, sendOK);
        });
    } catch (const platform::Error& e) {
        failure = "Error " + std::to_string(e.number()) + ": " + e.description();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        log("call " + reqID + " of " + call.proc + " from " + peerName(connection) +
                " failed: " + failure,
            true);
        answerCallWithError(reqID, failure);
    } else if (sendOK && inbound_.count(reqID)) {
        sendResult(*proc, reqID, TextArray{0, {}});
    }
}

void Node::answerCallWithError(const std::string& reqID, const std::string& error) {
    auto found = inbound_.find(reqID);
    if (found == inbound_.end()) {
        abandoned_.erase(reqID);
        return;
    }
    Result result;
    result.id = found->second.peerID;
    result.error = error;
    QPointer<PeerConnection> connection = found->second.connection;
    inbound_.erase(found);
    if (connection) {
        connection->send(result);
    }
}

}  // namespace kvx::detail

namespace kvx {

std::shared_ptr<IKVXNode> newNode() {
    return std::make_shared<detail::Node>();
}

}  // namespace kvx
