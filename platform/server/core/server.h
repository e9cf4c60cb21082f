#pragma once
// The running server: sites and their listeners, logs, plugins, the services backend and the
// plugin lock. Created, started and stopped on the main thread, with a Qt application running
// there; a thread that waits for requests to be answered while the server runs must be
// another thread, or the main thread waiting in its event loop (which gives the plugin lock
// up).

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/auth.h"
#include "core/config.h"
#include "core/listener.h"
#include "core/logs.h"
#include "core/pipeline.h"
#include "core/plugin_host.h"
#include "core/plugin_lock.h"
#include "core/server_control.h"
#include "core/services.h"
#include "core/submitted_requests.h"

namespace zalvo::server {

// The server cannot start; what() is the one message to show.
class StartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The largest console text GetConsoleText gives.
inline constexpr size_t kConsoleTextLimit = 1 << 20;

// What a reload did, in one line for the server's output.
struct ReloadResult {
    bool loaded = false;  // false: the configuration could not be used, nothing changed
    std::string message;
};

class Server : public ServicesBackend, private ExchangeHandler {
  public:
    // Opens the logs and registers the services class; StartError when the log folder
    // cannot be used.
    explicit Server(ServerConfig config, std::function<int64_t()> clock = {});
    ~Server() override;

    // The server's life: made, then started (online), offline and online again as the user
    // chooses, stopping, stopped. A start that fails stops as any stop does.
    enum class State { Created, Online, Offline, Stopping, Stopped };
    State state() const { return state_; }
    // Stopping or Stopped: what threads other than the main thread ask.
    bool stopping() const {
        State state = state_;
        return state == State::Stopping || state == State::Stopped;
    }

    // Listens on every site, loads the plugins in order, serves, then calls GoOnline. When
    // that fails, what was made is stopped and StartError says why.
    void start();
    // Stops accepting, lets the passes in flight finish, calls GoOffline then ShutDown for
    // every plugin and releases them, then writes the logs. Safe to call twice.
    void stop();
    // Reads Zalvo.xml again: sites added, removed or changed start, stop or restart their
    // listeners while the others go on serving; the plugins stay as they are; the logs are
    // reopened. A configuration that cannot be used changes nothing.
    ReloadResult reload();

    // Asks the application to stop (as SIGTERM does): its event loop ends and the caller of
    // exec() calls stop().
    void requestStop();
    bool stopRequested() const { return stopRequested_; }

    // "NAME: http://HOST:PORT/" for each site.
    std::vector<std::string> siteLines() const;
    // "NAME URL, NAME URL" for each site.
    std::string siteSummary() const;

    bool isOnline() const { return state_ == State::Online; }
    void goOffline();
    void goOnline();

    ServerControl& control() { return *control_; }
    Logs& logs() { return logs_; }
    PluginHost& plugins() { return plugins_; }
    // The sites of the configuration, in the order of their numbers.
    std::vector<const Site*> sites() const;

    // Warns (in Event.log) when a site with protected paths can be reached from other
    // computers without TLS, so passwords would cross the network readable.
    static bool exposesPasswords(const SiteConfig& site);

    // ServicesBackend (services_backend.cpp)
    platform::TextArray siteList() override;
    void addVirtualFolder(int16_t site, const std::string& name,
                          const std::string& localPath) override;
    void removeVirtualFolder(int16_t site, const std::string& name) override;
    void protectPath(int16_t site, const std::string& path, const std::string& user,
                     const std::string& password) override;
    void unprotectPath(int16_t site, const std::string& path) override;
    void logEvent(const std::string& text, bool isError) override;
    void beforeLogCopy(int which) override;
    void afterLogCopy() override;
    std::string logFolder() override;
    std::string siteInfo(int16_t site) override;
    void submitRequest(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                       const std::string& source, const std::string& headerLines,
                       const std::string& protocol, const std::string& identifier,
                       const std::string& peer) override;
    std::string consoleText(const std::string& text, int16_t number) override;

  private:
    Site& siteAt(int16_t number, const char* operation);
    // The site (0-based) whose name or address a Host line names; the first site otherwise.
    size_t siteForHost(const std::string& host) const;
    // ExchangeHandler, for the listeners (exchange_handling.cpp)
    bool begin(Exchange& exchange) override;
    bool beginUpload(Exchange& exchange) override;
    void refuseUpload(Exchange& exchange) override;
    bool needsPass() override;
    void pass(Exchange& exchange) override;
    void finish(Exchange& exchange) override;
    void log(const Exchange& exchange) override;
    void logRefused(size_t site, const std::string& source, const std::string& method,
                    const std::string& target, int status) override;
    void event(const std::string& text, bool isError) override;

    void logRequest(const HttpRequest& request, const HttpResponse& response);

    // The listeners (site_listeners.cpp).
    // One path for going online, going offline, a reload and the stop: makes the listeners
    // match `next` (the configuration to use; nullptr: the one in use), listening when
    // `listen` holds. Sites a change leaves alone keep serving. A site that cannot listen on
    // its new settings goes back to the old ones; the lines say what happened.
    void applySites(const std::vector<SiteConfig>* next, bool listen,
                    std::vector<std::string>& lines);
    // Stops the listeners of the given site numbers (0-based); every listener: nullptr.
    void stopListeners(const std::vector<size_t>* which);
    // Binds and starts one site's listener; `keptTls`: with the certificate it served before.
    void startListener(size_t index, bool keptTls = false);
    std::string tlsText(const SiteConfig& site) const;

    ServerConfig config_;
    Logs logs_;
    LoginLimiter limiter_;
    CredentialCache credentials_;
    // kMaxSites slots from the start, filled in order and never moved, so that HTTP threads
    // find their site while a reload adds another. A site taken out of the configuration
    // keeps its slot (and its number) without a listener, and gets it back when it returns.
    std::vector<std::unique_ptr<Site>> sites_;
    struct Slot {
        bool configured = true;
        std::string tls;  // the certificate and key it listens with
    };
    std::vector<Slot> slots_;  // one per slot in use
    std::vector<std::unique_ptr<Listener>> listeners_;
    Pipeline pipeline_;
    PluginHost plugins_;
    QObject context_;  // main-thread target of queued calls
    PluginLock pluginLock_;
    std::unique_ptr<ServerControl> control_;
    SubmittedRequests submitted_;
    std::vector<std::function<void(const EventLine&)>> eventCallbacks_;
    // Event lines reach the callbacks on the main thread in batches: a line that finds the
    // batch empty posts one queued call, which takes every line queued by then. Without a
    // callback nothing is posted, so that logging never wakes the main thread for nothing.
    std::atomic<bool> eventsWatched_{false};
    std::mutex pendingMutex_;
    std::vector<EventLine> pendingEvents_;
    std::atomic<State> state_{State::Created};
    std::atomic<bool> stopRequested_{false};
    friend class ServerControlImpl;
};

}  // namespace zalvo::server
