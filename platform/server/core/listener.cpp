#include "core/listener.h"
#include "core/listener_state.h"

#include <microhttpd.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"

namespace zalvo::server {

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
    {
        std::lock_guard lock(messageMutex_);
        lastLibraryMessage_ = text;
    }
    // A worker thread holding no connection that cannot accept one for want of descriptors
    // tries again at once, and again, with this message each time: every such worker would
    // spin on a core until a descriptor comes free. A short pause on its own thread (it has
    // no connection to serve meanwhile) makes that a retry every few milliseconds.
    constexpr std::string_view kBusyWait =
        "Hit process or system resource limit at FIRST connection";
    if (std::string_view(text).starts_with(kBusyWait)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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

void Listener::stop() {
    if (daemon_) {
        // The daemon stops accepting, ends its connections and closes the socket itself. It
        // is never quiesced first: with a pool of epoll threads, the library's quiesce and a
        // worker that wakes at that moment both take the socket out of the worker's epoll
        // set, and the second one's failure aborts the process.
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        socket_ = -1;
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

}  // namespace zalvo::server
