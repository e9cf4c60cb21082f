#include "core/server.h"

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>

#include "core/http_text.h"
#include "core/server_control_impl.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace zalvo::server {

struct Server::Submitted {
    std::shared_ptr<IZalvo> plugin;
    std::string pluginName;
    std::string resource;
    std::string source;
    std::string headerLines;
    std::string protocol;
    std::string identifier;
    // The reply, handed over piece by piece.
    std::string header;
    std::string body;
    size_t bodyPosition = 0;
    UniqueFd file;
    uint64_t offset = 0;
    uint64_t remaining = 0;
    bool first = true;
};

namespace {

// The request headers of a submitted request: "Name: value" lines split at CR LF or LF.
std::vector<std::pair<std::string, std::string>> parseHeaderLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> headers;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            size_t start = line.find_first_not_of(" \t", colon + 1);
            headers.emplace_back(line.substr(0, colon),
                                 start == std::string::npos ? "" : line.substr(start));
        }
        pos = end + 1;
    }
    return headers;
}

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
      plugins_(logs_),
      gate_(&context_) {
    for (size_t i = 0; i < config_.sites.size(); ++i) {
        sites_.push_back(std::make_unique<Site>(config_.sites[i]));
        listeners_.push_back(std::make_unique<Listener>(
            *sites_[i], i, [this](const HttpRequest& request) { return answer(request); }));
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
    for (auto& listener : listeners_) {
        listener->quiesce();
    }
    // Hand-offs still queued run now; from here on workers answer 503 without waiting.
    gate_.closeAndDrain();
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
    if (started_) {
        logs_.event("Zalvo stopped", false);
    }
    logs_.resume();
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
    if (gate_.runningTask()) {
        // Called from a nested event loop inside a plugin pass: the worker waiting for that
        // pass could not be joined. Done once the pass has returned.
        QTimer::singleShot(0, &context_, [this] { goOffline(); });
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
        gate_.open();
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

HttpResponse Server::answer(const HttpRequest& request) {
    Pipeline::PluginPass pass;
    if (!plugins_.empty()) {
        pass = [this](Request& record) {
            return gate_.run([this, &record] { plugins_.newRequest(record); });
        };
    }
    HttpResponse response = pipeline_.handle(request, pass);
    logRequest(request, response);
    return response;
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
        throw platform::Error(platform::err::SubscriptOutOfRange, operation,
                              "Subscript out of range: there is no site " + std::to_string(number) +
                                  " (sites are 1 to " + std::to_string(sites_.size()) + ")");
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

void Server::submitRequest(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                           const std::string& source, const std::string& headerLines,
                           const std::string& protocol, const std::string& identifier) {
    if (!plugin) {
        throw platform::Error(platform::err::ObjectNotSet, "SubmitRequest",
                              "Object variable not set: no plugin to answer");
    }
    if (stopping_) {
        return;  // no answer can come any more
    }
    auto job = std::make_shared<Submitted>();
    job->plugin = plugin;
    job->pluginName = plugins_.nameOf(plugin.get());
    job->resource = resource;
    job->source = source;
    job->headerLines = headerLines;
    job->protocol = protocol;
    job->identifier = identifier;
    submitted_.push_back(job);
    // Answered from the event loop, never inside this call.
    QTimer::singleShot(0, &context_, [this, weak = std::weak_ptr<Submitted>(job)] {
        if (auto j = weak.lock()) {
            runSubmitted(j);
        }
    });
}

void Server::runSubmitted(const std::shared_ptr<Submitted>& job) {
    try {
        answerSubmitted(job);
    } catch (const std::exception& e) {
        // Nothing may leave an event handler; the plugin waits for no more pieces.
        logs_.event("Submitted request for " + job->resource + " failed: " + e.what(), true);
        submitted_.remove(job);
    }
}

void Server::answerSubmitted(const std::shared_ptr<Submitted>& job) {
    auto headers = parseHeaderLines(job->headerLines);
    HttpRequest request;
    request.method = "GET";
    request.source = job->source;
    request.header = [headers](std::string_view name) {
        for (const auto& [key, value] : headers) {
            if (platform::equalsIgnoreCase(key, name)) {
                return value;
            }
        }
        return std::string();
    };
    // The site whose name or address the Host line names; the first site otherwise.
    std::string host = request.header("Host");
    for (size_t i = 0; i < sites_.size() && !host.empty(); ++i) {
        std::string address = sites_[i]->url();
        address = address.substr(address.find("//") + 2);
        address.pop_back();
        if (platform::equalsIgnoreCase(host, sites_[i]->config.name) ||
            platform::equalsIgnoreCase(host, address)) {
            request.site = i;
            break;
        }
    }
    const std::string& resource = job->resource;
    bool urlForm = !resource.empty() &&
                   (resource[0] == '/' || platform::toLower(resource.substr(0, 7)) == "http://" ||
                    platform::toLower(resource.substr(0, 8)) == "https://");
    if (urlForm) {
        request.target = resource.substr(0, resource.find_first_of("?#"));
    } else {
        request.target = resource;
        request.targetIsResource = true;
    }
    Pipeline::PluginPass pass;
    if (!plugins_.empty()) {
        pass = [this](Request& record) {
            if (stopping_) {
                return false;
            }
            plugins_.newRequest(record);
            return true;
        };
    }
    HttpResponse response = pipeline_.handle(request, pass);
    logRequest(request, response);

    std::string header = (job->protocol.empty() ? std::string("HTTP/1.1") : job->protocol) + " " +
                         std::to_string(response.status) + " " + reasonPhrase(response.status);
    for (const auto& [name, value] : response.headers) {
        header += "\r\n" + name + ": " + value;
    }
    header += "\r\nContent-Length: " + std::to_string(response.bodySize());
    job->header = std::move(header);
    if (response.hasFile()) {
        job->file = std::move(response.file);
        job->offset = response.offset;
        job->remaining = response.length;
    } else {
        job->body = std::move(response.body);
    }
    deliverPiece(job);
}

void Server::deliverPiece(const std::weak_ptr<Submitted>& weak) {
    auto job = weak.lock();
    if (!job) {
        return;
    }
    Bytes data;
    bool complete = false;
    if (job->file) {
        auto want = static_cast<size_t>(std::min<uint64_t>(job->remaining, kReplyPieceSize));
        data.resize(want);
        size_t got = 0;
        while (got < want) {
            ssize_t n = ::pread(job->file.get(), data.data() + got, want - got,
                                static_cast<off_t>(job->offset + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                logs_.event("Submitted request for " + job->resource +
                                ": the file could not "
                                "be read to its end",
                            true);
                job->remaining = got;  // this piece is the last
                break;
            }
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        job->offset += got;
        job->remaining -= got;
        complete = job->remaining == 0;
    } else {
        size_t take = std::min(kReplyPieceSize, job->body.size() - job->bodyPosition);
        data.assign(job->body.begin() + static_cast<std::ptrdiff_t>(job->bodyPosition),
                    job->body.begin() + static_cast<std::ptrdiff_t>(job->bodyPosition + take));
        job->bodyPosition += take;
        complete = job->bodyPosition >= job->body.size();
    }
    std::string identifier = job->identifier;
    std::string header = job->first ? job->header : std::string();
    job->first = false;
    bool bComplete = complete;
    plugins_.guarded(job->pluginName, "requestReply",
                     [&] { job->plugin->requestReply(identifier, bComplete, data, header); });
    if (complete) {
        submitted_.remove(job);
        return;
    }
    QTimer::singleShot(0, &context_, [this, weak] { deliverPiece(weak); });
}

}  // namespace zalvo::server
