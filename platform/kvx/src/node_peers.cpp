// The node's side of its peers: looking nodes up, connecting, and what it does when a peer
// says hello or goes.
#include <QTcpServer>

#include "kvx/info.h"
#include "node.h"
#include "node_support.h"

namespace kvx::detail {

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
    for (PeerConnection* connection : peers_.greeted()) {
        if (matches(connection->peer().node)) {
            const Hello& peer = connection->peer();
            Records.push_back({peer.node, connection->address(), peer.port, peer.name, peer.kind,
                               peer.tag, pendingFrom(*connection), peer.version});
        }
    }
}

void Node::ConnectTo(const std::string& Address) {
    checkOpen("ConnectTo");
    if (!peers_.connectTo(Address)) {
        throw invalid("ConnectTo", "\"" + Address + "\" is not HOST:PORT");
    }
}

PeerConnection& Node::connectionOf(const std::string& nodeID, const char* operation) {
    checkOpen(operation);
    if (PeerConnection* connection = peers_.find(nodeID)) {
        return *connection;
    }
    throw invalid(operation, "no node " + nodeID + " is connected");
}

void Node::onGreeted(PeerConnection& connection) {
    // A handler may drop the last other holder of this node.
    auto keep = weak_from_this().lock();
    const std::string& id = connection.peer().node;
    if (id == id_ || peers_.nodeConnectedElsewhere(connection)) {
        connection.close("said hello as node " + id + ", which is connected already", true);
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
    peers_.remove(connection);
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
