#pragma once
// What a listener keeps for each connection and each request, shared by the listener's own
// file (the library's setup and the connection guard) and the answering of requests.

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/listener.h"
#include "core/upload_parser.h"

namespace zalvo::server {

// What the listener keeps for each open connection.
struct Listener::Connection {
    // The library's descriptor of the connection. The guard shuts it down only under the
    // connections' lock, and the library tells us of the close (closed(), which takes that
    // lock) before it closes the descriptor, so no other socket that reused it is reached.
    int socket = -1;
    // When the head of the next request must have arrived (steady clock, milliseconds);
    // 0 while a request is being answered.
    std::atomic<int64_t> headDeadline{0};
    std::string source;
    bool requestOpen = false;  // a request line has come, its answer has not ended
};

// What the listener keeps for one request, from its request line to its end.
struct Listener::Call {
    enum Phase { Started, Checked, Answered };
    int phase = Started;
    std::string uri;  // as the request line has it
    // Where the library holds the target in its buffer, and its length up to the first NUL.
    const char* uriStart = nullptr;
    size_t uriLength = 0;
    int refusal = 0;  // a status the library reported for this request
    Exchange exchange;
    std::unique_ptr<MultipartParser> parser;  // the body of an upload, as it comes
    // An upload refused by its head, answered once its body has been read and dropped (a
    // client that sends the body regardless would otherwise miss the answer).
    bool answerAfterBody = false;
    uint64_t dropped = 0;
};

// The client's address of a connection, as text ("unknown" when the library cannot say).
inline std::string clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) {
        return "unknown";
    }
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* addr = info->client_addr;
    if (addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text,
                    sizeof text);
    } else if (addr->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
    }
    return text[0] ? text : "unknown";
}

inline Listener::Connection* connectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Listener::Connection*>(info->socket_context) : nullptr;
}

}  // namespace zalvo::server
