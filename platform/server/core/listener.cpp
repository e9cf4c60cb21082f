#include "core/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/head_checks.h"
#include "core/http_text.h"
#include "core/own_pages.h"
#include "core/response_bodies.h"
#include "core/streamed_body.h"
#include "core/upload_parser.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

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

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// The status of the last request the library refused by itself on this thread, from its
// message about it; the connection it belongs to closes right after the answer.
thread_local int libraryRefusal = 0;

int refusalFromMessage(std::string_view text) {
    constexpr std::string_view kMark = "HTTP response code is ";
    size_t at = text.find(kMark);
    if (at == std::string_view::npos || text.size() < at + kMark.size() + 3) {
        return 0;
    }
    int status = 0;
    for (char c : text.substr(at + kMark.size(), 3)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        status = status * 10 + (c - '0');
    }
    return status;
}

unsigned poolSize() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadSize,
                         void** requestState) {
    return static_cast<Listener*>(cls)->answer(connection, url, method, version, uploadData,
                                               uploadSize, requestState)
               ? MHD_YES
               : MHD_NO;
}

void notifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Listener*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        self->opened(connection, socketContext);
    } else {
        self->closed(*socketContext);
        *socketContext = nullptr;
    }
}

void notifyCompleted(void* cls, MHD_Connection* connection, void** requestState,
                     MHD_RequestTerminationCode code) {
    static_cast<Listener*>(cls)->completed(connection, requestState, static_cast<int>(code));
}

void* uriLogged(void* cls, const char* uri, MHD_Connection* connection) {
    return static_cast<Listener*>(cls)->requestStarted(connection, uri);
}

// The path is kept as sent: the pipeline decodes it and refuses encoded separators.
size_t keepEscapes(void*, MHD_Connection*, char* s) {
    return std::strlen(s);
}

void listenerLog(void* self, const char* format, va_list args) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    static_cast<Listener*>(self)->libraryMessage(buffer);
}

std::string clientAddress(MHD_Connection* connection) {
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

Listener::Connection* connectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Listener::Connection*>(info->socket_context) : nullptr;
}

// Hands each header of the connection's request to `field`.
MHD_Result walkHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                      size_t valueSize) {
    const auto& field = *static_cast<const HeadField*>(cls);
    return field(key, keySize, value, valueSize) ? MHD_YES : MHD_NO;
}

// The head checks on the library's buffer. `uri` is the target as the request line has it;
// `uriStart` is where it lies in the library's buffer, which has NULs written into its query
// by now.
std::string headProblem(MHD_Connection* connection, const char* method, const char* version,
                        const std::string& uri, const char* uriStart, size_t uriLength) {
    HeadTexts head;
    head.method = method;
    head.version = version;
    head.uri = uri;
    head.uriStart = uriStart;
    head.uriLength = uriLength;
    const MHD_ConnectionInfo* size =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (size && method) {
        head.end = method + size->header_size;
    }
    return zalvo::server::headProblem(head, [connection](const HeadField& field) {
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &walkHeader,
                                    const_cast<HeadField*>(&field));
    });
}

}  // namespace

Listener::Listener(Site& site, size_t siteIndex, const ConnectionLimits& limits,
                   ExchangeHandler& handler)
    : site_(site), index_(siteIndex), limits_(limits), handler_(handler) {}

Listener::~Listener() {
    stop();
}

void Listener::libraryMessage(const char* text) {
    int status = refusalFromMessage(text);
    if (status != 0) {
        libraryRefusal = status;
    }
    std::lock_guard lock(messageMutex_);
    lastLibraryMessage_ = text;
}

void Listener::bind() {
    const SiteConfig& c = site_.config;
    uint16_t port = site_.port != 0 ? site_.port : c.port;
    std::string where =
        "Site \"" + c.name + "\" (" + c.bind + ", port " + std::to_string(port) + ")";
    bool v6 = isIpv6Address(c.bind);
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw ListenError(where + ": cannot create a socket: " + std::strerror(errno));
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, c.bind.c_str(), &a->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, c.bind.c_str(), &a->sin_addr);
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        int error = errno;
        ::close(fd);
        std::string why = error == EADDRINUSE      ? "the port is in use"
                          : error == EADDRNOTAVAIL ? "the address is not one of this computer's"
                          : error == EACCES        ? "this port needs more privileges"
                                                   : std::strerror(error);
        throw ListenError(where + ": cannot listen: " + why);
    }
    socklen_t size = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
    site_.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    socket_ = fd;
    quiesced_ = false;
}

void Listener::start(bool keptTls) {
    const SiteConfig& c = site_.config;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_ERROR_LOG;
    if (isIpv6Address(c.bind)) {
        flags |= MHD_USE_IPv6;
    }
    std::string where = "Site \"" + c.name + "\"";
    if (c.tls()) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            throw ListenError(where +
                              ": HTTPS is not available: the HTTP library was built "
                              "without TLS");
        }
        if (keptTls && !servedCertificate_.empty()) {
            certificate_ = servedCertificate_;
            key_ = servedKey_;
        } else {
            try {
                certificate_ = platform::readFile(c.certificate);
                key_ = platform::readFile(c.key);
            } catch (const platform::Error& e) {
                throw ListenError(where + ": " + e.description());
            }
        }
        flags |= MHD_USE_TLS;
    }
    {
        std::lock_guard lock(messageMutex_);
        lastLibraryMessage_.clear();
    }
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&listenerLog), this},
        {MHD_OPTION_LISTEN_SOCKET, socket_, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(poolSize()), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits_.maxConnections), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(limits_.maxPerAddress), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits_.idleSeconds), nullptr},
        // What each connection holds for the request head, its parsed headers and the answer's
        // head; the library clears it for every request, so it stays small.
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT,
         static_cast<intptr_t>(limits_.headBytes + kAnswerHeadRoom), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_INCREMENT, static_cast<intptr_t>(kHeadBufferStep), nullptr},
        // The library's strict level refuses a missing Host by sending its answer's head
        // twice, and a blank in the target by closing without an answer or a log row; the
        // server checks both itself (headProblem), so the library stays at its normal level.
        {MHD_OPTION_STRICT_FOR_CLIENT, 0, nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&keepEscapes), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&notifyConnection), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&notifyCompleted), this},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&uriLogged), this},
    };
    if (c.tls()) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, certificate_.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key_.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    {
        std::lock_guard lock(connectionsMutex_);
        guardStop_ = false;
    }
    guard_ = std::thread([this] { guardLoop(); });
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &accessHandler, this, MHD_OPTION_ARRAY,
                               options.data(), MHD_OPTION_END);
    if (!daemon_) {
        {
            std::lock_guard lock(connectionsMutex_);
            guardStop_ = true;
        }
        guardWake_.notify_all();
        guard_.join();
        std::string why;
        {
            std::lock_guard lock(messageMutex_);
            why = lastLibraryMessage_.empty() ? "the HTTP library refused to start"
                                              : lastLibraryMessage_;
        }
        while (!why.empty() && (why.back() == '\n' || why.back() == '.')) {
            why.pop_back();
        }
        if (c.tls()) {
            why += " (Certificate \"" + c.certificate + "\", Key \"" + c.key + "\")";
        }
        throw ListenError(where + ": cannot serve: " + why);
    }
    servedCertificate_ = certificate_;
    servedKey_ = key_;
}

void Listener::quiesce() {
    if (daemon_ && !quiesced_) {
        MHD_quiesce_daemon(daemon_);
        quiesced_ = true;
    }
}

void Listener::stop() {
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        // A quiesced daemon leaves its socket to us; otherwise it closed it itself.
        if (!quiesced_) {
            socket_ = -1;
        }
    }
    if (guard_.joinable()) {
        {
            std::lock_guard lock(connectionsMutex_);
            guardStop_ = true;
        }
        guardWake_.notify_all();
        guard_.join();
    }
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    quiesced_ = false;
}

void Listener::opened(MHD_Connection* connection, void** socketContext) {
    auto* state = new Connection;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) {
        state->socket = info->connect_fd;
    }
    state->source = clientAddress(connection);
    state->headDeadline = nowMs() + static_cast<int64_t>(limits_.headSeconds) * 1000;
    *socketContext = state;
    std::lock_guard lock(connectionsMutex_);
    connections_.insert(state);
}

void Listener::closed(void* socketContext) {
    auto* state = static_cast<Connection*>(socketContext);
    if (!state) {
        return;
    }
    if (!state->requestOpen && libraryRefusal != 0) {
        // Refused before its request line could be read: no method and no target to log.
        int status = std::exchange(libraryRefusal, 0);
        try {
            handler_.logRefused(index_, state->source, "", "", status);
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(connectionsMutex_);
        connections_.erase(state);
    }
    delete state;
}

void* Listener::requestStarted(MHD_Connection* connection, const char* uri) {
    libraryRefusal = 0;
    if (Connection* state = connectionOf(connection)) {
        state->requestOpen = true;
    }
    auto* call = new Call;
    call->uri = uri ? uri : "";
    call->uriStart = uri;
    call->uriLength = call->uri.size();
    return call;
}

void Listener::completed(MHD_Connection* connection, void** requestState, int termination) {
    auto* call = static_cast<Call*>(*requestState);
    *requestState = nullptr;
    Connection* state = connectionOf(connection);
    if (call && call->phase == Call::Started) {
        // The library refused the request before handing it over.
        int status = libraryRefusal != 0 ? libraryRefusal : 400;
        libraryRefusal = 0;
        try {
            handler_.logRefused(index_, state ? state->source : clientAddress(connection), "",
                                call->uri, status);
        } catch (...) {
        }
    }
    delete call;
    if (state) {
        state->requestOpen = false;
        if (termination == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
            // Kept alive: the next request head has its own deadline.
            state->headDeadline = nowMs() + static_cast<int64_t>(limits_.headSeconds) * 1000;
        }
    }
}

void Listener::guardLoop() {
    std::unique_lock lock(connectionsMutex_);
    while (!guardStop_) {
        guardWake_.wait_for(lock, std::chrono::milliseconds(200));
        int64_t now = nowMs();
        for (Connection* c : connections_) {
            int64_t deadline = c->headDeadline.load();
            if (deadline != 0 && now > deadline && c->socket >= 0) {
                c->headDeadline = 0;
                ::shutdown(c->socket, SHUT_RDWR);
            }
        }
    }
}

int Listener::refuse(MHD_Connection* connection, Call& call, int status, const std::string& why) {
    HttpResponse& response = call.exchange.response;
    response = HttpResponse();
    response.status = status;
    response.resource = call.uri;
    response.body = errorPage(status, why);
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.headers.emplace_back("Content-Security-Policy", ownPagePolicy());
    // What follows the head may be anything: the connection ends with this answer.
    response.headers.emplace_back("Connection", "close");
    return respond(connection, call);
}

int Listener::refuseLongHead(MHD_Connection* connection, Call& call) {
    std::string why =
        "The request head is longer than " + std::to_string(limits_.headBytes) + " bytes.";
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (site_.config.tls() || !fd) {
        return refuse(connection, call, 431, why);
    }
    // The head may fill the connection's buffer so that no room is left for the answer's
    // head: the short answer is written to the socket directly (nothing else is being sent
    // on it now: the previous answer went out before this head was read) and the connection
    // then closed.
    HttpResponse& response = call.exchange.response;
    response = HttpResponse();
    response.status = 431;
    response.resource = call.uri;
    response.body = errorPage(431, why);
    call.phase = Call::Answered;
    handler_.log(call.exchange);
    std::string text =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
    [[maybe_unused]] ssize_t sent = ::send(fd->connect_fd, text.data(), text.size(), MSG_NOSIGNAL);
    return 0;
}

int Listener::answer(MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* uploadData, size_t* uploadSize,
                     void** requestState) {
    auto* call = static_cast<Call*>(*requestState);
    if (!call) {
        call = new Call;  // no request line was logged (not expected)
        call->uri = url ? url : "";
        *requestState = call;
    }
    try {
        int phase = call->phase;
        if (phase == Call::Started) {
            // The head is complete.
            if (Connection* state = connectionOf(connection)) {
                state->headDeadline = 0;
            }
            call->phase = Call::Checked;
            HttpRequest& request = call->exchange.request;
            request.site = index_;
            request.method = method ? method : "";
            request.target = url ? url : "";
            if (size_t mark = call->uri.find('?'); mark != std::string::npos) {
                request.query = call->uri.substr(mark + 1);
            }
            request.protocol = version ? version : "";
            if (Connection* state = connectionOf(connection)) {
                request.source = state->source;
            } else {
                request.source = clientAddress(connection);
            }
            request.header = [connection](std::string_view name) {
                const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                                std::string(name).c_str());
                return std::string(value ? value : "");
            };
            std::string problem = headProblem(connection, method, version, call->uri,
                                              call->uriStart, call->uriLength);
            if (!problem.empty()) {
                return refuse(connection, *call, 400, "The request is refused: " + problem + ".");
            }
            const MHD_ConnectionInfo* size =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
            if (size && size->header_size > limits_.headBytes) {
                // Longer heads than the buffer holds are refused by the library itself.
                return refuseLongHead(connection, *call);
            }
            if (request.method == "POST") {
                // An upload: refused before its body is read, or read into its folder.
                if (handler_.beginUpload(call->exchange)) {
                    call->exchange.response.headers.emplace_back("Connection", "close");
                    const char* expect =
                        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Expect");
                    const char* length =
                        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
                    bool waitsForUs = expect && platform::equalsIgnoreCase(expect, "100-continue");
                    // A body longer than an upload may be is not read at all.
                    if (waitsForUs || (length && std::string_view(length) == "0") ||
                        call->exchange.response.status == 413) {
                        call->phase = Call::Answered;
                        return respond(connection, *call);
                    }
                    call->answerAfterBody = true;
                    return 1;
                }
                call->parser =
                    std::make_unique<MultipartParser>(connection, *call->exchange.upload);
                return 1;
            }
            if (request.method != "GET" && request.method != "HEAD") {
                // Answered before any body is read; the connection then ends.
                call->phase = Call::Answered;
                handler_.begin(call->exchange);
                call->exchange.response.headers.emplace_back("Connection", "close");
                return respond(connection, *call);
            }
            return 1;
        }
        if (call->answerAfterBody) {
            if (*uploadSize != 0) {
                call->dropped += *uploadSize;
                *uploadSize = 0;
                // No more than an upload may bring is read for nothing.
                return call->dropped <= site_.config.uploadLimit ? 1 : 0;
            }
            call->answerAfterBody = false;
            call->phase = Call::Answered;
            return respond(connection, *call);
        }
        if (*uploadSize != 0) {
            if (call->parser && phase == Call::Checked &&
                !call->parser->feed(uploadData, *uploadSize) && call->parser->overLimit()) {
                // A body without a length that grows past the limit: the library cannot
                // answer in the middle of a body, so the connection ends here.
                call->parser.reset();
                call->phase = Call::Answered;
                handler_.refuseUpload(call->exchange);
                handler_.log(call->exchange);
                return 0;
            }
            *uploadSize = 0;  // a body of GET or HEAD is read and dropped
            return 1;
        }
        if (call->parser && phase == Call::Checked) {
            bool whole = call->parser->finish();
            call->parser.reset();
            if (!whole) {
                handler_.refuseUpload(call->exchange);
                call->exchange.response.headers.emplace_back("Connection", "close");
                return respond(connection, *call);
            }
        }
        if (phase != Call::Checked) {
            return 1;  // answered already
        }
        call->phase = Call::Answered;
        if (handler_.begin(call->exchange)) {
            return respond(connection, *call);
        }
        if (handler_.needsPass()) {
            handler_.pass(call->exchange);
        }
        handler_.finish(call->exchange);
        return respond(connection, *call);
    } catch (...) {
        // Nothing may leave this callback of a C library.
        call->phase = Call::Answered;
        HttpResponse& response = call->exchange.response;
        response = HttpResponse();
        response.status = 500;
        response.resource = call->uri;
        response.body = errorPage(500);
        response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        return respond(connection, *call);
    }
}

int Listener::respond(MHD_Connection* connection, Call& call) {
    call.phase = Call::Answered;
    HttpResponse& response = call.exchange.response;
    handler_.log(call.exchange);
    MHD_Response* reply = nullptr;
    bool head = call.exchange.request.method == "HEAD";
    const std::string& client = call.exchange.request.source;
    if (response.hasFile() && response.length > 0 && response.length <= kSmallFileSize && !head) {
        reply = smallFileResponse(response, handler_);
    } else if (response.hasFile() && response.length > 0) {
        reply = fileResponse(response, client, handler_);
    } else if (response.source) {
        reply = streamedResponse(response, head, client, handler_);
    } else if (response.stream && !head) {
        reply = madeResponse(response);
    } else if (response.status == 304) {
        reply = notModifiedResponse(response);
    } else {
        reply = textResponse(response);
    }
    if (!reply) {
        return 0;
    }
    for (const auto& [name, value] : response.headers) {
        MHD_add_response_header(reply, name.c_str(), value.c_str());
    }
    MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
    MHD_destroy_response(reply);
    return queued == MHD_YES;
}

}  // namespace zalvo::server
