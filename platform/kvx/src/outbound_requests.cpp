// This node's own requests to its peers, and the answers that come back for them.
#include "node.h"

#include "node_support.h"

namespace kvx::detail {

using platform::TextArray;
using platform::Variant;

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

bool Node::takeOutbound(PeerConnection& connection, const std::string& id, Outbound::Kind kind,
                        bool last) {
    auto found = outbound_.find(id);
    if (found == outbound_.end() || found->second.connection != &connection ||
        found->second.kind != kind) {
        connection.close("answered request " + id + ", which it was not asked", true);
        return false;
    }
    if (last) {
        outbound_.erase(found);
    }
    return true;
}

void Node::onReply(PeerConnection& connection, Reply& reply) {
    bool last = reply.status == kStatusLast;
    if (takeOutbound(connection, reply.id, Outbound::Kind::File, last)) {
        std::string nodeID = connection.peer().node;
        Bytes data(reply.data.begin(), reply.data.end());
        int32_t status = reply.status;
        Variant headers = variantOf(reply.headers);
        raise([&](IKVXNodeEvents& sink) {
            sink.ReplyReceived(nodeID, reply.id, data, status, headers, reply.error);
        });
    }
}

void Node::onResult(PeerConnection& connection, Result& result) {
    if (takeOutbound(connection, result.id, Outbound::Kind::Call, true)) {
        std::string nodeID = connection.peer().node;
        TextArray items{result.lower, std::move(result.items)};
        raise([&](IKVXNodeEvents& sink) {
            sink.ResultReceived(nodeID, result.id, items, result.error);
        });
    }
}

void Node::onNodes(PeerConnection& connection, Nodes& nodes) {
    if (takeOutbound(connection, nodes.id, Outbound::Kind::Lookup, true)) {
        std::string nodeID = connection.peer().node;
        raise([&](IKVXNodeEvents& sink) { sink.LookupReceived(nodeID, nodes.id, nodes.records); });
    }
}

}  // namespace kvx::detail
