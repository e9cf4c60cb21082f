#include "core/server.h"

#include <QCoreApplication>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/server_control_impl.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace zalvo::server {

namespace {

// A test aid: ZALVO_TEST_LOG_DELAY_MS (1 to 200) shortens the time the logs gather a block
// and wait before trying a failed write again, so that tests of a full disk need not wait
// 200 ms for each step. Any other value, or none, keeps the default.
std::chrono::milliseconds logDelay() {
    const std::chrono::milliseconds normal = LogOptions{}.delay;
    const char* text = std::getenv("ZALVO_TEST_LOG_DELAY_MS");
    if (text == nullptr) {
        return normal;
    }
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, fault] = std::from_chars(text, end, value);
    if (fault != std::errc() || stop != end || value < 1 || value > normal.count()) {
        return normal;
    }
    return std::chrono::milliseconds(value);
}

Logs openLogs(const ServerConfig& config) {
    try {
        LogOptions options;
        options.combined = config.combinedLog;
        options.delay = logDelay();
        return Logs(config.logFolder, options);
    } catch (const platform::Error& e) {
        throw StartError(config.file + ", LogFolder \"" + config.logFolder +
                         "\": cannot be used: " + e.description());
    }
}

bool sameLimits(const ConnectionLimits& a, const ConnectionLimits& b) {
    return a.maxConnections == b.maxConnections && a.maxPerAddress == b.maxPerAddress &&
           a.headSeconds == b.headSeconds && a.idleSeconds == b.idleSeconds;
}

std::vector<std::string> pluginPaths(const ServerConfig& config) {
    std::vector<std::string> paths;
    for (const auto& plugin : config.plugins) {
        paths.push_back(plugin.path);
    }
    return paths;
}

}  // namespace

Server::Server(ServerConfig config, std::function<int64_t()> clock)
    : config_(std::move(config)),
      logs_(openLogs(config_)),
      limiter_(clock, config_.loginChecks),
      credentials_(clock),
      sites_(kMaxSites),
      pipeline_(sites_, limiter_, credentials_, logs_, MimeTypes::instance(),
                keptFileLimits(config_.keptFilesSize)),
      plugins_(logs_),
      submitted_(logs_, pipeline_, plugins_, context_,
                 {[this] { return stopping(); },
                  [this](const std::string& host) { return siteForHost(host); },
                  [this](const HttpRequest& request, const HttpResponse& response) {
                      logRequest(request, response);
                  }}) {
    pipeline_.folderLimits = config_.folders;
    for (size_t i = 0; i < config_.sites.size() && i < kMaxSites; ++i) {
        sites_[i] = std::make_unique<Site>(config_.sites[i]);
        slots_.push_back({true, {}});
        listeners_.push_back(std::make_unique<Listener>(*sites_[i], i, config_.limits,
                                                        static_cast<ExchangeHandler&>(*this)));
    }
    control_ = std::make_unique<ServerControlImpl>(*this);
    logs_.setEventListener([this](const EventLine& line) {
        if (!eventsWatched_.load(std::memory_order_acquire)) {
            return;
        }
        {
            std::lock_guard lock(pendingMutex_);
            pendingEvents_.push_back(line);
            if (pendingEvents_.size() > 1) {
                return;  // the call posted for the first line of the batch takes this one too
            }
        }
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                std::vector<EventLine> lines;
                {
                    std::lock_guard lock(pendingMutex_);
                    lines.swap(pendingEvents_);
                }
                auto callbacks = eventCallbacks_;
                for (const auto& queued : lines) {
                    for (auto& callback : callbacks) {
                        callback(queued);
                    }
                }
            },
            Qt::QueuedConnection);
    });
    registerServices();
    setServicesBackend(this);
}

Server::~Server() {
    stop();
    logs_.setEventListener({});
    setServicesBackend(nullptr);
}

void Server::start() {
    if (state_ != State::Created) {
        return;
    }
    try {
        for (size_t i = 0; i < slots_.size(); ++i) {
            listeners_[i]->bind();
        }
        // From here on plugin code runs, on the main thread under the plugin lock.
        pluginLock_.attach();
        std::vector<std::string> pluginFolders;
        for (const auto& plugin : config_.plugins) {
            plugins_.load(plugin.path, plugin.origin);
            pluginFolders.push_back(plugin.path.substr(0, plugin.path.rfind('/')));
        }
        pipeline_.allowPluginFolders(pluginFolders);
        for (size_t i = 0; i < slots_.size(); ++i) {
            listeners_[i]->start();
            slots_[i].tls = tlsText(sites_[i]->config);
        }
    } catch (const std::exception& e) {
        // Stopped as any stop: plugins made so far write their settings, the logs what they
        // hold.
        std::string why = config_.file + ", " + e.what();
        stop();
        throw StartError(why);
    }
    state_ = State::Online;
    logs_.event("Zalvo " ZALVO_VERSION " started: " + siteSummary(), false);
    plugins_.goOnline();
}

void Server::stop() {
    State was = state_;
    if (was == State::Stopping || was == State::Stopped) {
        return;
    }
    state_ = State::Stopping;
    stopListeners(nullptr);
    submitted_.clear();
    if (was == State::Online) {
        plugins_.goOffline();
    }
    plugins_.shutDown();
    plugins_.release();
    pluginLock_.detach();
    if (was == State::Online || was == State::Offline) {
        logs_.event("Zalvo stopped", false);
    }
    logs_.resume();
    logs_.flush();
    state_ = State::Stopped;
}

void Server::requestStop() {
    stopRequested_ = true;
    if (QCoreApplication::instance()) {
        QCoreApplication::exit(0);
    }
}

void Server::goOffline() {
    if (state_ != State::Online) {
        return;
    }
    std::vector<std::string> lines;
    applySites(nullptr, false, lines);
    plugins_.goOffline();
    state_ = State::Offline;
    logs_.event("Zalvo is offline", false);
}

void Server::goOnline() {
    if (state_ != State::Offline) {
        return;
    }
    std::vector<std::string> lines;
    applySites(nullptr, true, lines);
    if (!lines.empty()) {
        // Every site listens, or none.
        stopListeners(nullptr);
        logs_.event("Cannot go online: " + lines.front().substr(1), true);
        return;
    }
    state_ = State::Online;
    logs_.event("Zalvo is online", false);
    plugins_.goOnline();
}

ReloadResult Server::reload() {
    State state = state_;
    if (state != State::Online && state != State::Offline) {
        return {false, "the server is not running"};
    }
    ServerConfig next;
    std::string problem;
    try {
        next = loadConfig(config_.home);
    } catch (const ConfigError& e) {
        problem = e.what();
    }
    size_t newSites = 0;
    for (const auto& site : next.sites) {
        bool known = false;
        for (size_t i = 0; i < slots_.size() && !known; ++i) {
            known = platform::equalsIgnoreCase(sites_[i]->config.name, site.name);
        }
        newSites += known ? 0 : 1;
    }
    if (problem.empty() && slots_.size() + newSites > kMaxSites) {
        problem = config_.file + ": one run of the server serves at most " +
                  std::to_string(kMaxSites) + " different sites; restart it for more";
    }
    // Reopened in any case, so that an outside rotation of the logs takes effect.
    logs_.reopen(problem.empty() ? next.combinedLog : config_.combinedLog);
    if (!problem.empty()) {
        std::string text =
            "Zalvo.xml was not reloaded: " + problem + "; everything stays as it was";
        logs_.event(text, true);
        return {false, text};
    }
    if (pluginPaths(next) != pluginPaths(config_)) {
        logs_.event(
            "The plugins listed in Zalvo.xml changed: loading or unloading a plugin takes "
            "a restart, so the plugins loaded stay as they are",
            true);
    }
    if (next.logFolder != config_.logFolder) {
        logs_.event("LogFolder in Zalvo.xml changed to " + next.logFolder +
                        ": the logs move there when the server is restarted",
                    true);
    }
    if (!sameLimits(next.limits, config_.limits)) {
        logs_.event(
            "The connection limits in Zalvo.xml changed: they take effect when the server "
            "is restarted",
            true);
    }
    const LoginCheckLimits& a = next.loginChecks;
    const LoginCheckLimits& b = config_.loginChecks;
    if (a.checks != b.checks || a.waiting != b.waiting || a.waitMs != b.waitMs) {
        logs_.event(
            "LoginChecks, LoginQueue or LoginWait in Zalvo.xml changed: they take effect "
            "when the server is restarted",
            true);
    }
    std::vector<std::string> lines;
    applySites(&next.sites, state == State::Online, lines);
    size_t failures = 0;
    for (const auto& line : lines) {
        bool error = !line.empty() && line[0] == '!';
        failures += error ? 1 : 0;
        logs_.event(error ? line.substr(1) : line, error);
    }
    config_.sites = next.sites;
    config_.combinedLog = next.combinedLog;
    std::string text = "Zalvo.xml reloaded: " + siteSummary();
    if (failures != 0) {
        text += " (" + std::to_string(failures) + " site" + (failures == 1 ? "" : "s") +
                " could not take the new settings)";
    }
    logs_.event(text, failures != 0);
    return {true, text};
}

std::vector<const Site*> Server::sites() const {
    std::vector<const Site*> configured;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].configured) {
            configured.push_back(sites_[i].get());
        }
    }
    return configured;
}

std::vector<std::string> Server::siteLines() const {
    std::vector<std::string> lines;
    for (const Site* site : sites()) {
        lines.push_back(site->config.name + ": " + site->url());
    }
    return lines;
}

std::string Server::siteSummary() const {
    std::string summary;
    for (const Site* site : sites()) {
        summary += (summary.empty() ? "" : ", ") + site->config.name + " " + site->url();
    }
    return summary;
}

bool Server::exposesPasswords(const SiteConfig& site) {
    return !site.tls() && !isLoopbackAddress(site.bind);
}

}  // namespace zalvo::server
