#pragma once
// Requests a plugin hands the server (SubmitRequest): each runs through the pipeline as an
// HTTP GET from the event loop, and is answered through the plugin's requestReply piece by
// piece, each piece from the event loop again. Used on the main thread only.

#include <QObject>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "core/logs.h"
#include "core/pipeline.h"
#include "core/plugin_host.h"

namespace zalvo::server {

// The largest piece of the answer to a submitted request: as large as the pieces files go
// out in by HTTP, so that a relayed file costs about what it does there.
inline constexpr size_t kReplyPieceSize = 512 * 1024;

class SubmittedRequests {
  public:
    // What the requests need of the server that holds them.
    struct Hooks {
        // True once the server stops: no request is taken or answered by a plugin any more.
        std::function<bool()> stopping;
        // The site (0-based) a request with this Host line goes to; "" names no site.
        std::function<size_t(const std::string& host)> siteFor;
        // Writes the access log lines of an answered request.
        std::function<void(const HttpRequest&, const HttpResponse&)> log;
    };

    // `context` is the main-thread object the queued calls run on.
    SubmittedRequests(Logs& logs, const Pipeline& pipeline, PluginHost& plugins, QObject& context,
                      Hooks hooks);
    ~SubmittedRequests();
    SubmittedRequests(const SubmittedRequests&) = delete;
    SubmittedRequests& operator=(const SubmittedRequests&) = delete;

    // Takes one request; it is answered from the event loop, never inside this call.
    // Nothing happens once the server stops. platform::Error 91 without a plugin.
    void submit(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                const std::string& source, const std::string& headerLines,
                const std::string& protocol, const std::string& identifier,
                const std::string& peer);
    // Drops every request in progress: the plugins get no more pieces of them.
    void clear();

  private:
    struct Job;
    void run(const std::shared_ptr<Job>& job);
    void answer(const std::shared_ptr<Job>& job);
    void deliverPiece(const std::weak_ptr<Job>& job);

    Logs& logs_;
    const Pipeline& pipeline_;
    PluginHost& plugins_;
    QObject& context_;
    Hooks hooks_;
    std::list<std::shared_ptr<Job>> jobs_;
};

}  // namespace zalvo::server
