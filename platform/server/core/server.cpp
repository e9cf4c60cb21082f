#include "core/server.h"

#include <QCoreApplication>
#include <cerrno>

#include "core/http_text.h"
#include "core/server_control_impl.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace zalvo::server {

namespace {

Logs openLogs(const ServerConfig& config) {
    try {
        return Logs(config.logFolder);
    } catch (const platform::Error& e) {
        throw StartError(config.file + ", LogFolder \"" + config.logFolder +
                         "\": cannot be used: " + e.description());
    }
}

}  // namespace

Server::Server(ServerConfig config, std::function<int64_t()> clock)
    : config_(std::move(config)),
      logs_(openLogs(config_)),
      limiter_(clock),
      credentials_(clock),
      pipeline_(sites_, limiter_, credentials_, logs_),
      plugins_(logs_) {
    for (size_t i = 0; i < config_.sites.size(); ++i) {
        sites_.push_back(std::make_unique<Site>(config_.sites[i]));
        listeners_.push_back(std::make_unique<Listener>(*sites_[i], i, config_.limits,
                                                        static_cast<ExchangeHandler&>(*this)));
    }
    control_ = std::make_unique<ServerControlImpl>(*this);
    logs_.setEventListener([this](const EventLine& line) {
        QMetaObject::invokeMethod(
            &context_,
            [this, line] {
                auto callbacks = eventCallbacks_;
                for (auto& callback : callbacks) {
                    callback(line);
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
    try {
        for (auto& listener : listeners_) {
            listener->bind();
        }
    } catch (const ListenError& e) {
        stopListening();
        throw StartError(config_.file + ", " + e.what());
    }
    // From here on plugin code runs, on the main thread under the plugin lock.
    pluginLock_.attach();
    try {
        for (const auto& plugin : config_.plugins) {
            plugins_.load(plugin.path, plugin.origin);
        }
        for (auto& listener : listeners_) {
            listener->start();
        }
    } catch (const std::exception& e) {
        // Plugins made so far still write their settings.
        stopListening();
        plugins_.shutDown();
        plugins_.release();
        pluginLock_.detach();
        stopped_ = true;
        throw StartError(config_.file + ", " + e.what());
    }
    started_ = true;
    online_ = true;
    std::string sites;
    for (const auto& site : sites_) {
        sites += (sites.empty() ? "" : ", ") + site->config.name + " " + site->url();
    }
    logs_.event("Zalvo " ZALVO_VERSION " started: " + sites, false);
    plugins_.goOnline();
}

void Server::stopListening() {
    // The listeners' threads finish the passes they are in, which need the plugin lock.
    PluginLock::Released released(pluginLock_);
    for (auto& listener : listeners_) {
        listener->quiesce();
    }
    for (auto& listener : listeners_) {
        listener->stop();
    }
}

void Server::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    stopping_ = true;
    stopListening();
    submitted_.clear();
    if (online_) {
        plugins_.goOffline();
        online_ = false;
    }
    plugins_.shutDown();
    plugins_.release();
    pluginLock_.detach();
    if (started_) {
        logs_.event("Zalvo stopped", false);
    }
    logs_.resume();
    logs_.flush();
}

void Server::requestStop() {
    stopRequested_ = true;
    if (QCoreApplication::instance()) {
        QCoreApplication::exit(0);
    }
}

void Server::goOffline() {
    if (!online_ || stopping_) {
        return;
    }
    stopListening();
    plugins_.goOffline();
    online_ = false;
    logs_.event("Zalvo is offline", false);
}

void Server::goOnline() {
    if (online_ || stopping_) {
        return;
    }
    try {
        for (auto& listener : listeners_) {
            listener->bind();
        }
        for (auto& listener : listeners_) {
            listener->start();
        }
    } catch (const ListenError& e) {
        stopListening();
        logs_.event(std::string("Cannot go online: ") + e.what(), true);
        return;
    }
    online_ = true;
    logs_.event("Zalvo is online", false);
    plugins_.goOnline();
}

std::vector<std::string> Server::siteLines() const {
    std::vector<std::string> lines;
    for (const auto& site : sites_) {
        lines.push_back(site->config.name + ": " + site->url());
    }
    return lines;
}

bool Server::exposesPasswords(const SiteConfig& site) {
    return !site.tls() && !isLoopbackAddress(site.bind);
}

bool Server::begin(Exchange& exchange) {
    return pipeline_.begin(exchange);
}

bool Server::needsPass() {
    return !plugins_.empty();
}

void Server::pass(Exchange& exchange) {
    auto held = pluginLock_.forPass();
    try {
        exchange.pluginFolder = plugins_.newRequest(exchange.record);
    } catch (...) {
        // Each plugin's call is guarded; whatever else happens, the request goes on.
    }
}

void Server::finish(Exchange& exchange) {
    pipeline_.finish(exchange);
}

void Server::log(const Exchange& exchange) {
    logRequest(exchange.request, exchange.response);
}

void Server::logRefused(size_t site, const std::string& source, const std::string& method,
                        const std::string& target, int status) {
    AccessRecord record;
    record.source = source;
    record.site = sites_.at(site)->config.name;
    record.method = method;
    record.resource = target;
    record.status = status;
    logs_.access(record);
}

void Server::event(const std::string& text, bool isError) {
    logs_.event(text, isError);
}

void Server::logRequest(const HttpRequest& request, const HttpResponse& response) {
    const Site& site = *sites_.at(request.site);
    AccessRecord record;
    record.source = request.source;
    record.site = site.config.name;
    record.method = request.method;
    record.resource = response.resource;
    record.status = response.status;
    bool bodySent = request.method != "HEAD" && response.status != 304;
    record.bytes = bodySent ? response.bodySize() : 0;
    if (request.header) {
        record.referrer = request.header("Referer");
        record.userAgent = request.header("User-Agent");
    }
    logs_.access(record);
    if (response.pageView) {
        logs_.pageView(request.source, site.config.name, response.resource);
    }
}

Site& Server::siteAt(int16_t number, const char* operation) {
    if (number < 1 || static_cast<size_t>(number) > sites_.size()) {
        throw platform::detailedError(platform::err::SubscriptOutOfRange, operation,
                                      "there is no site " + std::to_string(number) +
                                          " (sites are 1 to " + std::to_string(sites_.size()) +
                                          ")");
    }
    return *sites_[static_cast<size_t>(number) - 1];
}

platform::TextArray Server::siteList() {
    platform::TextArray list;
    list.lower = 0;
    list.items.emplace_back();
    for (const auto& site : sites_) {
        list.items.push_back(site->config.name);
    }
    return list;
}

void Server::addVirtualFolder(int16_t site, const std::string& name, const std::string& localPath) {
    siteAt(site, "AddVirtualFolder").map.addVirtualFolder(name, localPath);
}

void Server::removeVirtualFolder(int16_t site, const std::string& name) {
    siteAt(site, "RemoveVirtualFolder").map.removeVirtualFolder(name);
}

void Server::protectPath(int16_t number, const std::string& path, const std::string& user,
                         const std::string& password) {
    Site& site = siteAt(number, "ProtectPath");
    site.protections.protect(path, user, password);
    if (exposesPasswords(site.config)) {
        logs_.event("Site \"" + site.config.name + "\" asks for a password on " + path +
                        " but listens on " + site.config.bind +
                        " without HTTPS: other computers can connect, and passwords cross the "
                        "network readable",
                    true);
    }
}

void Server::unprotectPath(int16_t site, const std::string& path) {
    siteAt(site, "UnprotectPath").protections.unprotect(path);
}

void Server::logEvent(const std::string& text, bool isError) {
    logs_.event(text, isError);
}

void Server::beforeLogCopy(int which) {
    logs_.pause(which);
}

void Server::afterLogCopy() {
    logs_.resume();
}

std::string Server::logFolder() {
    return config_.logFolder;
}

std::string Server::siteInfo(int16_t number) {
    Site& site = siteAt(number, "GetSiteInfo");
    return site.config.name + " " + site.url();
}

std::string Server::consoleText(const std::string& text, int16_t number) {
    std::vector<std::string> lines;
    lines.push_back("<b>Zalvo " ZALVO_VERSION "</b>");
    for (const auto& site : sites_) {
        lines.push_back("Site <b>" + htmlEscape(site->config.name) + "</b> " +
                        htmlEscape(site->url()));
    }
    for (const auto& plugin : plugins_.plugins()) {
        lines.push_back("Plugin <b>" + htmlEscape(plugin.name) + "</b> " +
                        htmlEscape(plugin.progId));
    }
    std::vector<std::string> events;
    for (const auto& line : logs_.recentEvents()) {
        if (text.empty() || line.text.find(text) != std::string::npos) {
            events.push_back(htmlEscape(line.text));
        }
    }
    size_t first = 0;
    if (number > 0 && events.size() > static_cast<size_t>(number)) {
        first = events.size() - static_cast<size_t>(number);
    }
    lines.insert(lines.end(), events.begin() + static_cast<std::ptrdiff_t>(first), events.end());
    std::string console;
    for (size_t i = 0; i < lines.size(); ++i) {
        console += (i ? "\r\n" : "") + lines[i];
    }
    return console;
}

}  // namespace zalvo::server
