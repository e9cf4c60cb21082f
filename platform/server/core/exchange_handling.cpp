// The server as the listeners' exchange handler: each exchange goes to the pipeline and
// the plugins' pass, and is logged when it is done.

#include "core/server.h"

#include "core/upload.h"

namespace zalvo::server {

bool Server::begin(Exchange& exchange) {
    return pipeline_.begin(exchange);
}

bool Server::beginUpload(Exchange& exchange) {
    return pipeline_.beginUpload(exchange);
}

void Server::refuseUpload(Exchange& exchange) {
    zalvo::server::refuseUpload(exchange, logs_);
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
    record.target = target;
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
    record.user = response.user;
    record.target = request.target;
    record.protocol = request.protocol;
    logs_.access(record);
    if (response.pageView) {
        logs_.pageView(request.source, site.config.name, response.resource);
    }
}

}  // namespace zalvo::server
