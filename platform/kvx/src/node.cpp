// The node's own state: its configuration, listening, closing, its procedures and the
// queries of what it is.
#include "node.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

#include "kvx/info.h"
#include "node_support.h"
#include "platform/text.h"

namespace kvx::detail {

using platform::TextArray;
using platform::Variant;

namespace {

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

Node::Node()
    : peers_(limits_, context_,
             {[this] { return ownHello(); },
              [this](const std::string& text, bool isError) { log(text, isError); },
              {[this](PeerConnection& c) { onGreeted(c); },
               [this](PeerConnection& c, Message& m) { onMessage(c, m); },
               [this](PeerConnection& c) { onClosed(c); }}}),
      id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {}

// The connections go with context_, without events: nobody is left to receive them.
Node::~Node() = default;

std::shared_ptr<platform::Object> Node::queryInterface(const platform::Guid& iid) {
    return iid == IID_KVXNode ? shared_from_this() : nullptr;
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
        peers_.stopAccepting();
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
    peers_.startAccepting(*server_);
    log("listening on " + ListenAddress() + " as node " + id_, false);
    bSuccess = true;
}

void Node::Disconnect(bool& bSuccess) {
    checkOpen("Disconnect");
    bSuccess = server_ != nullptr;
    if (server_) {
        peers_.stopAccepting();
        server_->close();
        delete server_;
        server_ = nullptr;
        log("stopped listening", false);
    }
    peers_.closeAll("the node disconnected");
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

}  // namespace kvx::detail

namespace kvx {

std::shared_ptr<IKVXNode> newNode() {
    return std::make_shared<detail::Node>();
}

}  // namespace kvx
