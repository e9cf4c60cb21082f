#pragma once
// One site's HTTP (or HTTPS) listener on libmicrohttpd. Each connection gets a thread of its
// own, so a request waiting for the main thread holds up no other connection.

#include <functional>
#include <stdexcept>
#include <string>

#include "core/pipeline.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace zalvo::server {

class ListenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Listener {
  public:
    // Answers one request; called on the connection's thread.
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    Listener(Site& site, size_t siteIndex, Handler handler);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds the site's address and port (the port it had before, once it had one) and listens;
    // site.port is then the real port. ListenError says why it cannot.
    void bind();
    // Serves on the bound socket.
    void start();
    // Accepts no new connection; those open go on.
    void quiesce();
    // Closes every connection, joins the threads and closes the socket.
    void stop();
    bool running() const { return daemon_ != nullptr; }

    // Called by the library for each request.
    int answer(MHD_Connection* connection, const char* url, const char* method);

  private:
    Site& site_;
    size_t index_;
    Handler handler_;
    int socket_ = -1;
    bool quiesced_ = false;
    MHD_Daemon* daemon_ = nullptr;
    std::string certificate_;  // PEM text, alive as long as the daemon
    std::string key_;
    std::string lastLibraryMessage_;
    friend void listenerLog(void* self, const char* format, va_list args);
};

}  // namespace zalvo::server
