#pragma once
// The messages of the KVX protocol and their CBOR maps. Every map has a text member "type";
// the other members are those of the message's struct. Texts are UTF-8; members a decoder
// does not know are ignored, so that later versions may add some.

#include <QByteArray>
#include <QCborMap>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvx/types.h"

namespace kvx::detail {

// The version of the protocol itself; a hello with another is refused.
inline constexpr int32_t kProtocol = 1;

// The first message in each direction.
struct Hello {
    std::string node;  // the sender's node identifier, not empty
    std::string name;
    std::string tag;
    std::string version;  // the sender's library version
    int32_t kind = 0;
    int32_t port = 0;  // the port the sender listens on, 0 for none
    std::vector<std::string> sites;
    int32_t protocol = kProtocol;
};

// A file request; `id` is the requester's identifier, echoed in every reply piece.
struct Fetch {
    std::string id;
    std::string resource;
    std::optional<std::vector<std::string>> metadata;
};

// One piece of the reply to a Fetch.
struct Reply {
    std::string id;
    int32_t status = kStatusLast;  // kStatusMore or kStatusLast
    QByteArray data;
    std::optional<std::vector<std::string>> headers;
    std::string error;  // not empty: the request failed; status is then kStatusLast
};

// A remote procedure call.
struct Call {
    std::string id;
    std::string proc;
    std::vector<std::string> params;
};

// The answer to a Call: a list of texts with its lower bound, or an error.
struct Result {
    std::string id;
    int32_t lower = 0;
    std::vector<std::string> items;
    std::string error;
};

// Asks for the records of the nodes the receiver knows.
struct Lookup {
    std::string id;
    std::string node;
    bool exact = true;
};

// The answer to a Lookup.
struct Nodes {
    std::string id;
    std::vector<NodeRecord> records;
};

// Sent by a node that has sent nothing for a while, so that it is not taken for silent.
struct Ping {};

using Message = std::variant<Hello, Fetch, Reply, Call, Result, Lookup, Nodes, Ping>;

// The frame of a message (see frame.h), written straight from the message.
QByteArray frameOf(const Message& message);

// The frame of a message in three parts to be sent one after the other: the bytes before a
// reply's data, the data itself (sharing the message's bytes, not a copy), and the bytes
// after it. For every other message the frame is the head alone.
struct FrameParts {
    QByteArray head;
    QByteArray payload;
    QByteArray tail;
};
FrameParts framePartsOf(const Message& message);

// The message of a map; false with the reason in `error` when the map is not a message.
bool decode(const QCborMap& map, Message& message, std::string& error);

// The name of the message's "type" member.
const char* typeName(const Message& message);

}  // namespace kvx::detail
