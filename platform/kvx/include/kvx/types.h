#pragma once
// Types shared by the KVX objects: reply bytes, node records and the limits a node keeps.

#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

using Bytes = std::vector<uint8_t>;

// What a node knows about one node of the network, as LookupNode lists it.
struct NodeRecord {
    std::string NodeID;
    std::string Address;  // "HOST:PORT" as this node sees the other end of the connection
    int32_t Port = 0;     // the port the node listens on, 0 when it does not listen
    std::string Name;
    int32_t Kind = 0;  // the kind given to Configure: 1 a client, 2 a server of files
    std::string Tag;
    int32_t Pending = 0;  // requests from that node this node has not answered completely
    std::string Version;
    bool operator==(const NodeRecord&) const = default;
};

// Reply status of SendReply and of a reply piece.
inline constexpr int32_t kStatusMore = 1;
inline constexpr int32_t kStatusLast = 2;

// The rules every connection keeps. A peer that breaks one is logged and disconnected.
struct Limits {
    // The largest frame body a peer may send, and the largest before its hello (a hello is
    // small: a peer that has not said who it is may not make the node hold much).
    uint32_t maxFrameBytes = 16u << 20;
    uint32_t maxHelloFrameBytes = 64u << 10;
    // Bytes of frames not yet complete that the node holds for all its peers together; the
    // peer whose bytes would take it over is disconnected. One peer holds at most one frame.
    int64_t maxBufferedBytes = 64 << 20;
    // Connections the node holds at once, in total and from one IP address; one more is
    // closed as soon as it is accepted.
    int maxConnections = 1024;
    int maxConnectionsPerAddress = 128;
    // After accepting failed for want of resources (descriptors), how long the node waits
    // before it tries again.
    int acceptRetryMs = 250;
    // File requests and calls from one peer not yet answered completely.
    int maxOutstanding = 64;
    // A peer from which nothing arrived for this long, or which took none of the bytes
    // waiting for it for this long.
    int idleMs = 60'000;
    // A node that sent nothing for this long sends a ping, so that a waiting peer is
    // never taken for a silent one.
    int pingMs = 20'000;
    // SendReply waits, running events, while more than this many bytes wait to go out to
    // the peer, until no more than sendLowWater are left: a slow reader holds at most about
    // sendHighWater plus one piece. Over sendHighWater the node also takes no further
    // message from that peer (so answers it never reads pile up nowhere) until no more than
    // sendLowWater are left.
    int64_t sendHighWater = 4 << 20;
    int64_t sendLowWater = 1 << 20;
};

}  // namespace kvx
