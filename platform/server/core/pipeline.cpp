#include "core/pipeline.h"

#include "core/config.h"
#include "core/folder_answer.h"
#include "core/http_text.h"
#include "core/upload.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// In quotes, with "\" and quotation marks escaped, so the text cannot end the quotes early.
std::string quotedText(const std::string& text) {
    std::string escaped = platform::replaceAll(text, "\\", "\\\\");
    return "\"" + platform::replaceAll(escaped, "\"", "\\\"") + "\"";
}

}  // namespace

std::string Site::url() const {
    std::string host = isIpv6Address(config.bind) ? "[" + config.bind + "]" : config.bind;
    return std::string(config.tls() ? "https" : "http") + "://" + host + ":" +
           std::to_string(port) + "/";
}

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (platform::equalsIgnoreCase(key, name)) {
            return value;
        }
    }
    return {};
}

Pipeline::Pipeline(std::vector<std::unique_ptr<Site>>& sites, LoginLimiter& limiter,
                   CredentialCache& credentials, Logs& logs, const MimeTypes& mime,
                   SmallFileLimits smallFiles)
    : sites_(sites),
      limiter_(limiter),
      credentials_(credentials),
      logs_(logs),
      mime_(mime),
      smallFiles_(smallFiles) {}

void Pipeline::fail(HttpResponse& response, int status, std::string_view detail) const {
    ownErrorAnswer(response, status, detail);
    response.source.reset();
}

bool Pipeline::authorize(const Site& site, const HttpRequest& request, const std::string& resource,
                         HttpResponse& response) const {
    std::string user;
    bool nowBlocked = false;
    AuthOutcome outcome = checkAccess(
        site.protections, limiter_, &credentials_, resource,
        request.loginKey.empty() ? request.source : request.loginKey,
        request.header ? request.header("Authorization") : std::string(), &user, &nowBlocked);
    switch (outcome) {
        case AuthOutcome::Open:
            return true;
        case AuthOutcome::Granted:
            // The user of the login that was granted, for the logs.
            response.user = std::move(user);
            return true;
        case AuthOutcome::Failed:
            logs_.event(
                "Failed login to site \"" + site.config.name + "\" from " + request.source +
                    " as user " + quotedText(user) +
                    (nowBlocked ? "; logins from this address are refused for a minute" : ""),
                true);
            [[fallthrough]];
        case AuthOutcome::Missing:
            fail(response, 401, "This resource needs a user name and password.");
            response.headers.emplace_back(
                "WWW-Authenticate",
                "Basic realm=" + quotedText(site.config.name) + ", charset=\"UTF-8\"");
            return false;
        case AuthOutcome::Blocked:
            fail(response, 429, "Too many failed logins; try again in a minute.");
            response.headers.emplace_back("Retry-After", "60");
            return false;
        case AuthOutcome::Busy:
            if (limiter_.hashChecks().refusalToLog()) {
                logs_.event(
                    "Logins arrive faster than their passwords can be checked; those beyond "
                    "the limit are answered 429 for now (LoginChecks, LoginQueue, LoginWait)",
                    true);
            }
            fail(response, 429, "Too many logins are being checked; try again in a moment.");
            response.headers.emplace_back("Retry-After", "1");
            return false;
    }
    return false;
}

HttpResponse Pipeline::handle(const HttpRequest& request, const PluginPass& pass) const {
    Exchange exchange;
    exchange.request = request;
    if (!begin(exchange)) {
        if (pass && !pass(exchange.record)) {
            refuseStopping(exchange);
        } else {
            finish(exchange);
        }
    }
    return std::move(exchange.response);
}

void Pipeline::refuseStopping(Exchange& exchange) const {
    fail(exchange.response, 503, "The server is stopping.");
}

bool Pipeline::begin(Exchange& exchange) const {
    const HttpRequest& request = exchange.request;
    HttpResponse& response = exchange.response;
    response.resource = request.target;
    if (request.method != "GET" && request.method != "HEAD" &&
        !(request.method == "POST" && exchange.uploadAsked)) {
        fail(response, 405, "Only GET and HEAD are served (and POST for uploads to a folder).");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return true;
    }
    const Site& site = *sites_.at(request.site);
    std::string why;
    auto resource = request.targetIsResource ? checkResource(request.target, &why)
                                             : resourceFromUrlPath(request.target, &why);
    if (!resource) {
        fail(response, 400, "The path is refused: " + why + ".");
        return true;
    }
    response.resource = *resource;
    if (!authorize(site, request, *resource, response)) {
        return true;
    }
    exchange.resource = *resource;
    Request& record = exchange.record;
    record.Resource = *resource;
    record.Source = request.source;
    record.siteName = site.config.name;
    record.ActualPath = site.map.actualPath(*resource);
    return refusesFileOnTheWay(exchange);
}

bool Pipeline::beginUpload(Exchange& exchange) const {
    exchange.uploadAsked = true;
    if (begin(exchange)) {
        return true;
    }
    return !prepareUpload(exchange, *sites_.at(exchange.request.site), folderLimits, folderCounters,
                          logs_);
}

void Pipeline::finish(Exchange& exchange) const {
    const HttpRequest& request = exchange.request;
    HttpResponse& response = exchange.response;
    Request& record = exchange.record;
    const Site& site = *sites_.at(request.site);
    if (exchange.uploadAsked) {
        // Kept only when no plugin answered the request or sent it elsewhere.
        if (finishUpload(exchange, site, logs_)) {
            return;
        }
        if (record.Resource != exchange.resource) {
            fail(response, 403, "The upload was sent to another folder by a plugin.");
            return;
        }
    }
    if (record.Resource != exchange.resource) {
        // A plugin rewrote the resource: the server maps what it now names itself (its
        // ActualPath was computed for the old one), with the same checks, and what it names
        // must be allowed as well. A plugin's own ActualPath counts where it left Resource.
        response.resource = record.Resource;
        std::string why;
        auto rewritten = checkResource(record.Resource, &why);
        if (!rewritten) {
            fail(response, 400, "The rewritten path is refused: " + why + ".");
            return;
        }
        record.Resource = *rewritten;
        response.resource = *rewritten;
        if (!authorize(site, request, *rewritten, response)) {
            return;
        }
        if (record.Status != kStatusAnswered && record.Status != kStatusNotFound) {
            record.ActualPath = site.map.actualPath(*rewritten);
        }
    }

    if (record.Status == kStatusAnswered) {
        std::string type =
            record.ReqType == kReqTypeHtml ? std::string(kHtml) : mime_.forName(record.Resource);
        if (record.body) {
            serveStreamed(std::move(record.body), type, request, response);
            return;
        }
        serveBody(std::string(record.tByte.begin(), record.tByte.end()), type, request, response);
        return;
    }
    if (record.Status == kStatusNotFound) {
        fail(response, 404);
        return;
    }
    // Plugins may write ActualPath with either separator.
    serve(platform::replaceAll(record.ActualPath, "\\", "/"), record.Resource, site, request,
          exchange.pluginFolder, response);
}

}  // namespace zalvo::server
