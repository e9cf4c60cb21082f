#pragma once
// The KVXNode and KVXRemoteProc classes.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvx/node.h"
#include "kvx/remote_proc.h"
#include "messages.h"
#include "peer_connection.h"
#include "peer_table.h"

class QTcpServer;

namespace kvx::detail {

class Node;

class RemoteProc final : public IKVXRemoteProc {
  public:
    explicit RemoteProc(std::weak_ptr<Node> node) : node_(std::move(node)) {}

    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override;
    void Register(const std::string& ProcName, int32_t MinParams) override;
    void SendResult(const std::string& reqID, const platform::TextArray& Result) override;
    int connectEvents(std::shared_ptr<IKVXRemoteProcEvents> sink) override;
    void disconnectEvents(int cookie) override;

    const std::string& name() const { return name_; }
    int32_t minParams() const { return minParams_; }
    const platform::Connections<IKVXRemoteProcEvents>& sinks() const { return sinks_; }

  private:
    std::shared_ptr<Node> node(const char* operation) const;
    std::weak_ptr<Node> node_;
    std::string name_;
    int32_t minParams_ = 0;
    platform::Connections<IKVXRemoteProcEvents> sinks_;
};

class Node final : public IKVXNode {
  public:
    Node();
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override;

    void Configure(const std::string& Name, int32_t Port, int32_t Kind, const std::string& Tag,
                   const std::string& BindAddress, const std::string& NodeID) override;
    void AddSite(const std::string& Site) override;
    void Listen(int32_t Port, bool& bSuccess) override;
    void Disconnect(bool& bSuccess) override;
    void LookupNode(const std::string& NodeID, bool bExact,
                    std::vector<NodeRecord>& Records) override;
    void SendReply(const std::string& nodeID, const std::string& reqID, const Bytes& Data,
                   int32_t Status, const std::string& ErrorText,
                   const std::shared_ptr<platform::Object>& Reserved1,
                   const std::shared_ptr<platform::Object>& Reserved2,
                   const platform::Variant& Headers) override;
    void Close() override;
    std::shared_ptr<IKVXRemoteProc> CreateRemoteProc() override;
    void ConnectTo(const std::string& Address) override;
    void RequestFile(const std::string& nodeID, const std::string& Resource,
                     const platform::Variant& Metadata, std::string& reqID) override;
    void CallRemoteProc(const std::string& nodeID, const std::string& ProcName,
                        const platform::TextArray& Params, std::string& reqID) override;
    void RequestLookup(const std::string& nodeID, const std::string& LookupID, bool bExact,
                       std::string& reqID) override;
    std::string NodeID() override;
    std::string ListenAddress() override;
    int32_t ListenPort() override;
    void SetLimits(const Limits& limits) override;
    void SetQuiet(bool quiet) override;
    int connectEvents(std::shared_ptr<IKVXNodeEvents> sink) override;
    void disconnectEvents(int cookie) override;

    // For RemoteProc.
    void checkName(const RemoteProc& proc, const std::string& name) const;
    void sendResult(const RemoteProc& proc, const std::string& reqID,
                    const platform::TextArray& result);
    void checkOpen(const char* operation) const;

  private:
    // A request from a peer that this node has not answered completely.
    struct Inbound {
        QPointer<PeerConnection> connection;
        std::string peerID;  // the identifier the peer gave it
        std::string nodeID;
        const RemoteProc* proc = nullptr;  // the procedure of a call, nullptr for a file request
    };
    // A request of this node not yet answered completely.
    struct Outbound {
        QPointer<PeerConnection> connection;
        enum class Kind { File, Call, Lookup } kind;
    };

    // node.cpp: the node's own state.
    void log(const std::string& text, bool isError);
    Hello ownHello() const;
    std::string newID(char prefix);
    template <class F>
    void raise(F&& f) {
        sinks_.forEach(f);
    }

    // node_peers.cpp: the node's side of its peers (the table itself is peers_).
    // The open connection to node `nodeID`; platform::Error 5 when none is.
    PeerConnection& connectionOf(const std::string& nodeID, const char* operation);
    // Requests from the peer not yet answered completely.
    int pendingFrom(const PeerConnection& connection) const;
    void onGreeted(PeerConnection& connection);
    void onClosed(PeerConnection& connection);

    // inbound_requests.cpp: what peers ask of this node, and its answers.
    void onMessage(PeerConnection& connection, Message& message);
    void onFetch(PeerConnection& connection, Fetch& fetch);
    void onCall(PeerConnection& connection, Call& call);
    // Counts a new request from the peer; false (and the peer disconnected) over the limit.
    bool admit(PeerConnection& connection);
    // Answers request reqID with `error` in an Answer (Reply or Result) and forgets it.
    template <class Answer>
    void answerWithError(const std::string& reqID, const std::string& error);
    // Runs raiseEvent, which hands request reqID to the handlers. When one throws, logs
    // `what` failed and answers the request with the error; false then.
    template <class Answer, class F>
    bool raiseRequest(PeerConnection& connection, const std::string& reqID, const std::string& what,
                      F&& raiseEvent);

    // outbound_requests.cpp: the answers to this node's own requests.
    void onReply(PeerConnection& connection, Reply& reply);
    void onResult(PeerConnection& connection, Result& result);
    void onNodes(PeerConnection& connection, Nodes& nodes);
    bool takeOutbound(PeerConnection& connection, const std::string& id, Outbound::Kind kind,
                      bool last);

    QObject context_;
    QTcpServer* server_ = nullptr;
    Limits limits_;  // before peers_, which reads them
    PeerTable peers_;
    std::map<std::string, Inbound> inbound_;
    // Requests whose peer went away before they were answered: later pieces are dropped.
    std::map<std::string, std::string> abandoned_;
    std::map<std::string, Outbound> outbound_;
    std::vector<std::weak_ptr<RemoteProc>> procs_;
    platform::Connections<IKVXNodeEvents> sinks_;

    std::string id_;
    std::string name_;
    int32_t port_ = 8080;
    int32_t triedPort_ = 0;  // the port of the last Listen
    int32_t kind_ = 0;
    std::string tag_;
    std::string bind_;
    std::vector<std::string> sites_;
    bool quiet_ = false;
    bool closed_ = false;
    uint64_t lastID_ = 0;
};

}  // namespace kvx::detail
