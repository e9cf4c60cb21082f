#pragma once
// One site's HTTP (or HTTPS) listener on libmicrohttpd: a pool of event-driven threads
// (epoll, one per core this process may run on), so thousands of idle or slow connections
// cost no threads. A request runs its plugin pass on the thread that owns its connection,
// under the plugin lock; no thread waits for the main thread to do the work.
//
// A small guard thread closes connections whose request head has not fully arrived in time
// (activity does not extend the deadline).

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

#include "core/config.h"
#include "core/pipeline.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace zalvo::server {

class ListenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the listener asks of the server for each request.
class ExchangeHandler {
  public:
    virtual ~ExchangeHandler() = default;
    // Checks the request; true when it is answered already, without the plugins.
    virtual bool begin(Exchange& exchange) = 0;
    // For a POST whose head is in: true when the upload is refused (answered already), else
    // exchange.upload takes the body.
    virtual bool beginUpload(Exchange& exchange) = 0;
    // The answer to an upload whose body was refused as it came.
    virtual void refuseUpload(Exchange& exchange) = 0;
    // True when the plugins must see the request before it is answered.
    virtual bool needsPass() = 0;
    // Runs the plugin pass on the calling thread, under the plugin lock.
    virtual void pass(Exchange& exchange) = 0;
    // The answer after the pass.
    virtual void finish(Exchange& exchange) = 0;
    // Writes the request's log lines, once its answer is known.
    virtual void log(const Exchange& exchange) = 0;
    // A request the HTTP library refused by itself; `method` and `target` are empty when it
    // did not get that far.
    virtual void logRefused(size_t site, const std::string& source, const std::string& method,
                            const std::string& target, int status) = 0;
    // An event line.
    virtual void event(const std::string& text, bool isError) = 0;
};

// Files up to this size go out in one piece with their header, from memory; larger ones are
// read in pieces of kFileBlockSize as they are sent.
inline constexpr uint64_t kSmallFileSize = 16 * 1024;
// A connection's buffer for the request head grows in steps of this many bytes; beside the
// longest head it holds this much room for the parsed headers and the answer's head.
inline constexpr size_t kHeadBufferStep = 512;
inline constexpr size_t kAnswerHeadRoom = 1024;
inline constexpr size_t kFileBlockSize = 512 * 1024;

class Listener {
  public:
    Listener(Site& site, size_t siteIndex, const ConnectionLimits& limits,
             ExchangeHandler& handler);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds the site's address and port (the port it had before, once it had one) and listens;
    // site.port is then the real port. ListenError says why it cannot.
    void bind();
    // Serves on the bound socket. `keptTls`: with the certificate and key it last served with,
    // not read again from their files (to go back when new ones do not load).
    void start(bool keptTls = false);
    // Closes every connection, joins the threads and closes the socket. A pass in flight
    // finishes first: the caller must not hold the plugin lock.
    void stop();
    bool running() const { return daemon_ != nullptr; }

    struct Connection;
    struct Call;
    // Called by the library.
    int answer(MHD_Connection* connection, const char* url, const char* method, const char* version,
               const char* uploadData, size_t* uploadSize, void** requestState);
    void opened(MHD_Connection* connection, void** socketContext);
    void closed(void* socketContext);
    void completed(MHD_Connection* connection, void** requestState, int termination);
    void* requestStarted(MHD_Connection* connection, const char* uri);
    void libraryMessage(const char* text);

  private:
    // Answering a request (request_answers.cpp; answer() too).
    int respond(MHD_Connection* connection, Call& call);
    int refuse(MHD_Connection* connection, Call& call, int status, const std::string& why);
    int refuseLongHead(MHD_Connection* connection, Call& call);
    // Closes connections whose request head is late (listener.cpp, with the library's setup).
    void guardLoop();

    Site& site_;
    size_t index_;
    ConnectionLimits limits_;
    ExchangeHandler& handler_;
    int socket_ = -1;
    MHD_Daemon* daemon_ = nullptr;
    std::string certificate_;  // PEM text, alive as long as the daemon
    std::string key_;
    std::string servedCertificate_;  // what the last daemon that started served with
    std::string servedKey_;
    std::mutex messageMutex_;
    std::string lastLibraryMessage_;

    std::mutex connectionsMutex_;
    std::unordered_set<Connection*> connections_;
    std::condition_variable guardWake_;
    bool guardStop_ = false;
    std::thread guard_;
};

}  // namespace zalvo::server
