#include "core/pipeline.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/config.h"
#include "core/folder_answer.h"
#include "core/http_text.h"
#include "core/listing.h"
#include "core/upload.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// Opening failed for want of descriptors, in the process or in the system.
bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

bool isHtmlType(std::string_view type) {
    return type.substr(0, 9) == "text/html";
}

// In quotes, with "\" and quotation marks escaped, so the text cannot end the quotes early.
std::string quotedText(const std::string& text) {
    std::string escaped = platform::replaceAll(text, "\\", "\\\\");
    return "\"" + platform::replaceAll(escaped, "\"", "\\\"") + "\"";
}

// Opens without blocking on a FIFO and without following any symbolic link on the way
// (ELOOP when one lies there).
UniqueFd openWithoutLinks(const std::string& path, int& error) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        // An older kernel: a path whose real form differs holds a link.
        std::string real = realPathOf(path);
        if (!real.empty() && real != path && real + "/" != path) {
            error = ELOOP;
            return UniqueFd();
        }
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    error = fd >= 0 ? 0 : errno;
    return UniqueFd(static_cast<int>(fd));
}

// Whether a real path (links resolved) lies where something may be served: inside the site's
// root, one of its virtual folders or the answering plugin's folder. `resource` is then its
// resource in the site, unless it lies in the plugin's folder only.
bool liesWhereServed(const std::string& real, const Site& site, const std::string& pluginFolder,
                     std::optional<std::string>* resource = nullptr) {
    std::optional<std::string> inSite = site.map.resourceOf(real);
    bool inPluginFolder =
        !pluginFolder.empty() && resourceBelow(real, realPathOf(pluginFolder)).has_value();
    if (resource) {
        *resource = inSite;
    }
    return inSite.has_value() || inPluginFolder;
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
                   CredentialCache& credentials, Logs& logs, const MimeTypes& mime)
    : sites_(sites), limiter_(limiter), credentials_(credentials), logs_(logs), mime_(mime) {}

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

void Pipeline::refuseBusy(HttpResponse& response) const {
    // Descriptors come free as connections close: the client may well try again at once.
    fail(response, 503, "The server has too many files and connections open; try again shortly.");
    response.headers.emplace_back("Retry-After", "1");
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

bool Pipeline::openServed(const std::string& path, const Site& site, const HttpRequest& request,
                          const std::string& pluginFolder, HttpResponse& response, UniqueFd& fd,
                          int& error) const {
    fd = openWithoutLinks(path, error);
    if (fd || error != ELOOP) {
        return true;
    }
    // Reached through links: served only where it really lies inside the site's root, one of
    // its virtual folders or the answering plugin's folder, under the protection of the
    // resource it really is.
    std::string real = realPathOf(path);
    if (real.empty()) {
        error = ENOENT;
        return true;
    }
    std::optional<std::string> resource;
    if (!liesWhereServed(real, site, pluginFolder, &resource)) {
        fail(response, 403, "A link leads outside the site.");
        return false;
    }
    if (resource && !authorize(site, request, *resource, response)) {
        return false;
    }
    fd.reset(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    error = fd ? 0 : errno;
    return true;
}

void Pipeline::serve(const std::string& path, const std::string& resource, const Site& site,
                     const HttpRequest& request, const std::string& pluginFolder,
                     HttpResponse& response) const {
    int error = 0;
    UniqueFd fd;
    if (!openServed(path, site, request, pluginFolder, response, fd, error)) {
        return;
    }
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) != 0) {
        error = errno;
        fd.reset();
    }
    if (!fd) {
        if (outOfDescriptors(error)) {
            refuseBusy(response);
            return;
        }
        bool denied = error == EACCES || error == EPERM;
        fail(response, denied ? 403 : 404);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        serveFile(std::move(fd), st, path, request, response);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        fail(response, 403);
        return;
    }
    if (!isFolderResource(resource)) {
        response.status = 301;
        std::string location = resourceToUrlPath(std::string(resource) + "\\");
        response.headers.emplace_back("Location", location);
        response.headers.emplace_back("Content-Type", kHtml);
        response.body = "<!DOCTYPE html>\n<html><body><a href=\"" + htmlEscape(location) + "\">" +
                        htmlEscape(location) + "</a></body></html>\n";
        return;
    }
    std::string folder = path.back() == '/' ? path : path + "/";
    for (const char* name : kDefaultDocuments) {
        UniqueFd doc;
        int docError = 0;
        if (!openServed(folder + name, site, request, pluginFolder, response, doc, docError)) {
            return;
        }
        if (outOfDescriptors(docError)) {
            refuseBusy(response);
            return;
        }
        struct stat docStat {};
        if (doc && ::fstat(doc.get(), &docStat) == 0 && S_ISREG(docStat.st_mode)) {
            serveFile(std::move(doc), docStat, name, request, response);
            return;
        }
    }
    if (!site.config.listing) {
        fail(response, 403,
             "This folder has no default document and the site lists no "
             "folders.");
        return;
    }
    answerFolder(FolderRequest{site, request, resource, folder, std::move(fd),
                               [&site, pluginFolder](const std::string& real,
                                                     std::optional<std::string>* inSite) {
                                   return liesWhereServed(real, site, pluginFolder, inSite);
                               }},
                 folderLimits, folderCounters, logs_, response);
}

void Pipeline::serveBody(std::string body, const std::string& type, const HttpRequest& request,
                         HttpResponse& response) const {
    std::string tag = entityTag(body);
    response.headers.emplace_back("Content-Type", type);
    response.headers.emplace_back("ETag", tag);
    response.headers.emplace_back("Accept-Ranges", "bytes");
    std::string noneMatch = request.header ? request.header("If-None-Match") : std::string();
    if (!noneMatch.empty() && noneMatchHolds(noneMatch, tag)) {
        response.status = 304;
        response.length = body.size();
        return;
    }
    std::string rangeHeader = request.header ? request.header("Range") : std::string();
    RangeRequest range =
        rangeHeader.empty() ? RangeRequest{} : parseRange(rangeHeader, body.size());
    switch (range.kind) {
        case RangeRequest::Kind::Unsatisfiable:
            fail(response, 416);
            response.headers.emplace_back("Content-Range",
                                          "bytes */" + std::to_string(body.size()));
            return;
        case RangeRequest::Kind::Partial:
            response.status = 206;
            response.headers.emplace_back("Content-Range",
                                          "bytes " + std::to_string(range.range.first) + "-" +
                                              std::to_string(range.range.last) + "/" +
                                              std::to_string(body.size()));
            response.body = body.substr(range.range.first, range.range.length());
            return;
        case RangeRequest::Kind::Whole:
            response.body = std::move(body);
            response.pageView = request.method == "GET" && isHtmlType(type);
            return;
    }
}

bool Pipeline::selectRange(const HttpRequest& request, uint64_t size, std::string_view type,
                           HttpResponse& response) const {
    std::string rangeHeader = request.header ? request.header("Range") : std::string();
    RangeRequest range = rangeHeader.empty() ? RangeRequest{} : parseRange(rangeHeader, size);
    switch (range.kind) {
        case RangeRequest::Kind::Unsatisfiable:
            fail(response, 416);
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return false;
        case RangeRequest::Kind::Partial:
            response.status = 206;
            response.offset = range.range.first;
            response.length = range.range.length();
            response.headers.emplace_back(
                "Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                     std::to_string(range.range.last) + "/" + std::to_string(size));
            return true;
        case RangeRequest::Kind::Whole:
            response.status = 200;
            response.offset = 0;
            response.length = size;
            response.pageView = request.method == "GET" && isHtmlType(type);
            return true;
    }
    return true;
}

void Pipeline::serveFile(UniqueFd fd, const struct stat& st, const std::string& typeName,
                         const HttpRequest& request, HttpResponse& response) const {
    // O_NONBLOCK changes nothing for a regular file: no fcntl is needed to send it.
    auto size = static_cast<uint64_t>(st.st_size);
    std::string type = mime_.forName(typeName);
    response.headers.emplace_back("Content-Type", type);
    response.headers.emplace_back("Last-Modified", formatHttpDate(st.st_mtime));
    response.headers.emplace_back("Accept-Ranges", "bytes");

    // The conditions in the order HTTP gives them: a file changed after the date a client
    // relies on fails; "*" matches any existing file (files carry no entity tag, so no
    // other tag does), and a client that sent one leaves If-Modified-Since unread.
    auto header = [&](std::string_view name) {
        return request.header ? request.header(name) : std::string();
    };
    if (auto unmodified = parseHttpDate(header("If-Unmodified-Since"));
        unmodified && st.st_mtime > *unmodified) {
        fail(response, 412, "The file has changed since the time the request names.");
        return;
    }
    std::string noneMatch = header("If-None-Match");
    std::string since = noneMatch.empty() ? header("If-Modified-Since") : std::string();
    bool notModified = !noneMatch.empty() && noneMatchHolds(noneMatch, "");
    if (!since.empty()) {
        auto time = parseHttpDate(since);
        notModified = time && st.st_mtime <= *time && *time <= std::time(nullptr);
    }
    if (notModified) {
        response.status = 304;
        response.length = size;
        return;
    }
    if (!selectRange(request, size, type, response)) {
        return;
    }
    response.file = std::move(fd);
}

}  // namespace zalvo::server
