#pragma once
// KVXNode: one node of the KVX peer network. It listens for peers, connects to peers, answers
// their file requests and remote calls through its events, and sends requests of its own.
// It runs on the thread that created it (Qt's event loop must run there), and raises every
// event on that thread. The interface's virtual functions stand in slot order.
//
// Failing operations throw platform::Error: 5 for an argument the node cannot use (a request
// identifier that is not outstanding, a status other than 1 or 2, a node that is closed).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvx/types.h"
#include "platform/component.h"
#include "platform/variant.h"

namespace kvx {

inline constexpr platform::Guid CLSID_KVXNode{"{E714632E-F01C-4A84-9C04-6268D635CABC}"};
inline constexpr platform::Guid IID_KVXNode{"{B68880DB-B949-4723-BBCF-D30411A095E1}"};

class IKVXRemoteProc;

// The node's outgoing events; every argument by reference. The defaults do nothing.
class IKVXNodeEvents {
  public:
    virtual ~IKVXNodeEvents() = default;
    // A peer asks for Resource. fullPath is this node's address followed by the resource;
    // Range is always empty (requests carry their ranges in their header lines); Metadata is
    // the request's list of texts, or empty when it carried none. A handler that answers
    // (now or later, through SendReply) sets TakeNoAction; otherwise the node answers at once
    // that the resource is not served.
    virtual void FileRequest(std::string& Resource, std::string& fullPath, std::string& nodeID,
                             std::string& reqID, platform::Variant& Range,
                             platform::Variant& Metadata, bool& TakeNoAction) = 0;
    // A piece of the reply to RequestFile. Headers is a list of texts or empty; ErrorText is
    // not empty when the peer could not answer (the piece is then the last).
    virtual void ReplyReceived(std::string& /*nodeID*/, std::string& /*reqID*/, Bytes& /*Data*/,
                               int32_t& /*Status*/, platform::Variant& /*Headers*/,
                               std::string& /*ErrorText*/) {}
    // The result of CallRemoteProc: a list of texts, or ErrorText when the call failed.
    virtual void ResultReceived(std::string& /*nodeID*/, std::string& /*reqID*/,
                                platform::TextArray& /*Result*/, std::string& /*ErrorText*/) {}
    // The answer to RequestLookup.
    virtual void LookupReceived(std::string& /*nodeID*/, std::string& /*reqID*/,
                                std::vector<NodeRecord>& /*Records*/) {}
    // A peer said hello (either side may have connected).
    virtual void PeerConnected(std::string& /*nodeID*/, std::string& /*Address*/) {}
    // A peer's connection ended; Reason says why. Its requests of either direction are then
    // no longer answered.
    virtual void PeerDisconnected(std::string& /*nodeID*/, std::string& /*Address*/,
                                  std::string& /*Reason*/) {}
    // A line of the node's log (also written to standard error unless the node is quiet).
    virtual void Log(std::string& /*Text*/, bool& /*IsError*/) {}
};

class IKVXNode : public virtual platform::Object {
  public:
    // Name, Port and Tag go to every peer in the hello. Kind: 1 a client, 2 a server of files.
    // BindAddress "" is 127.0.0.1. NodeID "" makes a new random identifier. The environment
    // variables KVX_PORT and KVX_BIND override Port and BindAddress. Forgets the sites added
    // so far; takes effect at the next Listen and for the next peers.
    virtual void Configure(const std::string& Name, int32_t Port, int32_t Kind,
                           const std::string& Tag, const std::string& BindAddress,
                           const std::string& NodeID) = 0;
    // A site text that every hello from now on carries.
    virtual void AddSite(const std::string& Site) = 0;
    // Listens on Port (0: the configured port), keeping the peers already connected.
    // bSuccess is false, with a log line, when the address cannot be used.
    virtual void Listen(int32_t Port, bool& bSuccess) = 0;
    // Stops listening and ends every peer connection. bSuccess is false when the node was
    // not listening.
    virtual void Disconnect(bool& bSuccess) = 0;
    // The records of the connected nodes (this one included) whose identifier is NodeID
    // (bExact) or starts with it (not bExact: "" lists every node), oldest connection first.
    virtual void LookupNode(const std::string& NodeID, bool bExact,
                            std::vector<NodeRecord>& Records) = 0;
    // One piece of the reply to the file request reqID of node nodeID; Status 1 when more
    // pieces follow, 2 on the last. ErrorText "" for a piece; otherwise the request failed
    // and this is its last piece. Reserved1 and Reserved2 must be empty. Headers: a list of
    // texts, or "" for none. A piece for a peer that has gone away is dropped. While more
    // than the send limit waits to go out to that peer, the call runs events until it drains.
    virtual void SendReply(const std::string& nodeID, const std::string& reqID, const Bytes& Data,
                           int32_t Status, const std::string& ErrorText,
                           const std::shared_ptr<platform::Object>& Reserved1,
                           const std::shared_ptr<platform::Object>& Reserved2,
                           const platform::Variant& Headers) = 0;
    // Ends every connection and stops listening for good; every later operation fails with
    // error 5.
    virtual void Close() = 0;
    // A new remote procedure of this node, registered under no name yet.
    virtual std::shared_ptr<IKVXRemoteProc> CreateRemoteProc() = 0;

    // Connects to the node at "HOST:PORT"; PeerConnected follows the peer's hello, or
    // PeerDisconnected when the connection fails.
    virtual void ConnectTo(const std::string& Address) = 0;
    // Asks node nodeID for Resource; Metadata is a list of texts or empty for none. The
    // pieces come through ReplyReceived with the identifier given in reqID.
    virtual void RequestFile(const std::string& nodeID, const std::string& Resource,
                             const platform::Variant& Metadata, std::string& reqID) = 0;
    // Calls procedure ProcName of node nodeID; the answer comes through ResultReceived.
    virtual void CallRemoteProc(const std::string& nodeID, const std::string& ProcName,
                                const platform::TextArray& Params, std::string& reqID) = 0;
    // Asks node nodeID for the records of the nodes it knows, as its LookupNode gives them.
    virtual void RequestLookup(const std::string& nodeID, const std::string& LookupID, bool bExact,
                               std::string& reqID) = 0;
    // This node's identifier, and the "HOST:PORT" it listens on ("" when it does not).
    virtual std::string NodeID() = 0;
    virtual std::string ListenAddress() = 0;
    // The port the node listens on; when it does not, the port its last Listen tried (the
    // configured one, or KVX_PORT's), 0 before any.
    virtual int32_t ListenPort() = 0;
    // Replaces the limits for connections made from now on.
    virtual void SetLimits(const Limits& limits) = 0;
    // A quiet node writes its log lines to the Log event only, not to standard error.
    virtual void SetQuiet(bool quiet) = 0;

    // Connects a sink for the events; returns the cookie for disconnectEvents.
    virtual int connectEvents(std::shared_ptr<IKVXNodeEvents> sink) = 0;
    virtual void disconnectEvents(int cookie) = 0;
};

// A new KVXNode (the same as creating CLSID_KVXNode through the registry).
std::shared_ptr<IKVXNode> newNode();

}  // namespace kvx
