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
    // The largest frame body a peer may send.
    uint32_t maxFrameBytes = 16u << 20;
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
    // sendHighWater plus one piece.
    int64_t sendHighWater = 4 << 20;
    int64_t sendLowWater = 1 << 20;
};

}  // namespace kvx
