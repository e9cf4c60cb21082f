#include "core/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "core/config.h"
#include "core/http_text.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace zalvo::server {
namespace {

constexpr unsigned kConnectionTimeoutSeconds = 30;
constexpr unsigned kConnectionLimit = 1000;

MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char*, size_t* uploadSize, void** requestState) {
    // The first call comes with the headers; answering only on a later one, once any body
    // has been read (and dropped: GET and HEAD carry none, others are refused), keeps the
    // connection open for the next request.
    static int seenHeaders = 0;
    if (*requestState == nullptr) {
        *requestState = &seenHeaders;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    return static_cast<Listener*>(cls)->answer(connection, url, method) ? MHD_YES : MHD_NO;
}

// The path is kept as sent: the pipeline decodes it and refuses encoded separators.
size_t keepEscapes(void*, MHD_Connection*, char* s) {
    return std::strlen(s);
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

void deleteBody(void* body) {
    delete static_cast<std::string*>(body);
}

}  // namespace

void listenerLog(void* self, const char* format, va_list args) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    static_cast<Listener*>(self)->lastLibraryMessage_ = buffer;
}

Listener::Listener(Site& site, size_t siteIndex, Handler handler)
    : site_(site), index_(siteIndex), handler_(std::move(handler)) {}

Listener::~Listener() {
    stop();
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

void Listener::start() {
    const SiteConfig& c = site_.config;
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                     MHD_USE_POLL | MHD_USE_ITC | MHD_USE_ERROR_LOG;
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
        try {
            certificate_ = platform::readFile(c.certificate);
            key_ = platform::readFile(c.key);
        } catch (const platform::Error& e) {
            throw ListenError(where + ": " + e.description());
        }
        flags |= MHD_USE_TLS;
    }
    lastLibraryMessage_.clear();
    if (c.tls()) {
        daemon_ = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &accessHandler, this, MHD_OPTION_LISTEN_SOCKET, socket_,
            MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
            &listenerLog, this, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
            MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_HTTPS_MEM_CERT,
            certificate_.c_str(), MHD_OPTION_HTTPS_MEM_KEY, key_.c_str(), MHD_OPTION_END);
    } else {
        daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &accessHandler, this,
                                   MHD_OPTION_LISTEN_SOCKET, socket_, MHD_OPTION_UNESCAPE_CALLBACK,
                                   &keepEscapes, nullptr, MHD_OPTION_EXTERNAL_LOGGER, &listenerLog,
                                   this, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                                   MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_END);
    }
    if (!daemon_) {
        std::string why =
            lastLibraryMessage_.empty() ? "the HTTP library refused to start" : lastLibraryMessage_;
        while (!why.empty() && (why.back() == '\n' || why.back() == '.')) {
            why.pop_back();
        }
        if (c.tls()) {
            why += " (Certificate \"" + c.certificate + "\", Key \"" + c.key + "\")";
        }
        throw ListenError(where + ": cannot serve: " + why);
    }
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
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    quiesced_ = false;
}

int Listener::answer(MHD_Connection* connection, const char* url, const char* method) {
    HttpRequest request;
    request.site = index_;
    request.method = method;
    request.target = url;
    request.source = clientAddress(connection);
    request.header = [connection](std::string_view name) {
        const char* value =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, std::string(name).c_str());
        return std::string(value ? value : "");
    };
    HttpResponse response;
    try {
        response = handler_(request);
    } catch (...) {
        // Nothing may leave this callback of a C library.
        response = HttpResponse();
        response.status = 500;
        response.body = errorPage(500);
        response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    }

    MHD_Response* reply = nullptr;
    if (response.hasFile() && response.length > 0) {
        reply = MHD_create_response_from_fd_at_offset64(response.length, response.file.get(),
                                                        response.offset);
        if (reply) {
            response.file.release();  // the library closes it with the reply
        }
    } else {
        auto* body = new std::string(std::move(response.body));
        reply = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(),
                                                                       &deleteBody, body);
        if (!reply) {
            delete body;
        }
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
