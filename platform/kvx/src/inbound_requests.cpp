// What peers ask of this node (files, calls, lookups), handed to the handlers, and the node's
// answers to them.
#include "node.h"

#include "platform/text.h"

#include "node_support.h"

namespace kvx::detail {

using platform::TextArray;
using platform::Variant;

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

bool Node::admit(PeerConnection& connection) {
    if (pendingFrom(connection) >= limits_.maxOutstanding) {
        connection.close(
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
            onReply(connection, *reply);
        } else if (auto* result = std::get_if<Result>(&message)) {
            onResult(connection, *result);
        } else if (auto* nodes = std::get_if<Nodes>(&message)) {
            onNodes(connection, *nodes);
        } else {
            connection.close(std::string("sent a second ") + typeName(message) + " message", true);
        }
    } catch (const std::exception& e) {
        // Nothing may leave a Qt event handler.
        log(std::string("handling a ") + typeName(message) + " message from " +
                (alive ? peerName(connection) : std::string("a peer")) + " failed: " + e.what(),
            true);
    }
}

template <class Answer>
void Node::answerWithError(const std::string& reqID, const std::string& error) {
    auto found = inbound_.find(reqID);
    if (found == inbound_.end()) {
        abandoned_.erase(reqID);
        return;  // answered already, or the peer has gone
    }
    Answer answer;
    answer.id = found->second.peerID;
    answer.error = error;
    QPointer<PeerConnection> connection = found->second.connection;
    inbound_.erase(found);
    if (connection) {
        connection->send(answer);
    }
}

template <class Answer, class F>
bool Node::raiseRequest(PeerConnection& connection, const std::string& reqID,
                        const std::string& what, F&& raiseEvent) {
    std::string failure;
    try {
        raiseEvent();
    } catch (const platform::Error& e) {
        failure = "Error " + std::to_string(e.number()) + ": " + e.description();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure.empty()) {
        return true;
    }
    log(what + " from " + peerName(connection) + " failed: " + failure, true);
    answerWithError<Answer>(reqID, failure);
    return false;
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
    bool raised = raiseRequest<Reply>(
        connection, reqID, "file request " + reqID + " for " + fetch.resource, [&] {
            raise([&](IKVXNodeEvents& sink) {
                sink.FileRequest(resource, fullPath, eventNode, eventID, range, metadata,
                                 takeNoAction);
            });
        });
    if (raised && !takeNoAction) {
        answerWithError<Reply>(reqID, "not served");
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
        answerWithError<Result>(reqID, "no procedure named \"" + call.proc + "\"");
        return;
    }
    if (static_cast<int64_t>(call.params.size()) < proc->minParams()) {
        answerWithError<Result>(reqID, "procedure \"" + call.proc + "\" needs " +
                                           std::to_string(proc->minParams()) + " parameters");
        return;
    }
    std::string procName = call.proc;
    Variant params(TextArray{0, call.params});
    std::string eventID = reqID;
    std::string eventNode = nodeID;
    bool sendOK = false;
    bool raised =
        raiseRequest<Result>(connection, reqID, "call " + reqID + " of " + call.proc, [&] {
            proc->sinks().forEach([&](IKVXRemoteProcEvents& sink) {
                sink.RemoteProcCall(procName, params, eventID, eventNode, sendOK);
            });
        });
    if (raised && sendOK && inbound_.count(reqID)) {
        sendResult(*proc, reqID, TextArray{0, {}});
    }
}

}  // namespace kvx::detail
