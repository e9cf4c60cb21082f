#include "core/folder_answer.h"

#include "core/http_text.h"
#include "core/listing.h"
#include "core/own_pages.h"
#include "core/resource.h"
#include "core/zip_stream.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// A stream that counts as one of those under way until it ends.
class CountedStream : public BodyStream {
  public:
    CountedStream(std::unique_ptr<BodyStream> inner, std::shared_ptr<std::atomic<unsigned>> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    ~CountedStream() override { count_->fetch_sub(1); }
    ssize_t read(char* buffer, size_t size) override { return inner_->read(buffer, size); }

  private:
    std::unique_ptr<BodyStream> inner_;
    std::shared_ptr<std::atomic<unsigned>> count_;
};

bool sameLogin(const std::optional<Credentials>& a, const std::optional<Credentials>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->user == b->user && a->password == b->password));
}

// The name a browser saves the archive under: the folder's name, or the site's at the root.
std::string archiveName(const Site& site, const std::string& resource) {
    auto segments = resourceSegments(resource);
    return (segments.empty() ? site.config.name : segments.back()) + ".zip";
}

// Content-Disposition with an ASCII fallback and the exact name in UTF-8.
std::string attachment(const std::string& name) {
    std::string fallback;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        fallback += (u < 0x20 || u >= 0x7F || c == '"' || c == '\\' || c == '%') ? '_' : c;
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percentEncode(name);
}

void answerZip(FolderRequest& folder, const FolderLimits& limits, FolderCounters& counters,
               Logs& logs, HttpResponse& response) {
    const Site& site = folder.site;
    if (counters.zips->fetch_add(1) >= limits.zipStreams) {
        counters.zips->fetch_sub(1);
        ownErrorAnswer(response, 503,
                       "As many folders as the server sends at once are being downloaded.");
        response.headers.emplace_back("Retry-After", "10");
        return;
    }
    auto counted = std::shared_ptr<std::atomic<unsigned>>(counters.zips);
    // Nothing past a login this request did not pass: every entry must stand under the same
    // login as the folder, or under none.
    std::optional<Credentials> login = site.protections.loginFor(folder.resource);
    ZipSource source;
    source.folderFd = folder.folder.release();
    source.folder = folder.path;
    source.resource = folder.resource;
    source.maxEntries = limits.zipEntries;
    auto served = folder.served;
    const Site* sitePtr = &site;
    source.allowed = [sitePtr, served, login](const std::string& resource, const std::string& real,
                                              bool) {
        const Site& s = *sitePtr;
        std::string checked = resource;
        if (!real.empty()) {
            std::optional<std::string> target;
            if (!served(real, &target)) {
                return false;  // a link that leads where nothing is served
            }
            if (target) {
                checked = *target;
            }
        }
        // A virtual folder of the same name hides a folder of the root: its resource is not
        // this entry's.
        std::string parent = resource.substr(0, resource.rfind('\\', resource.size() - 2) + 1);
        std::string name = resource.substr(parent.size());
        std::string expected = s.map.actualPath(parent) + platform::replaceAll(name, "\\", "/");
        if (s.map.actualPath(resource) != expected) {
            return false;
        }
        return sameLogin(s.protections.loginFor(checked), login) ||
               !s.protections.loginFor(checked).has_value();
    };
    std::string what = site.config.name + " " + resourceToUrlPath(folder.resource);
    std::string to = folder.request.source;
    Logs* log = &logs;
    source.failed = [log, what, to](const std::string& why) {
        log->event("The zip of " + what + " for " + to + " was cut off: " + why, true);
    };
    response.status = 200;
    response.headers.emplace_back("Content-Type", "application/zip");
    response.headers.emplace_back("Content-Disposition",
                                  attachment(archiveName(site, folder.resource)));
    response.headers.emplace_back("Cache-Control", "no-store");
    if (folder.request.method == "HEAD") {
        counted->fetch_sub(1);
        return;
    }
    response.stream = std::make_shared<CountedStream>(
        std::make_unique<ZipStream>(std::move(source)), std::move(counted));
}

}  // namespace

void addOwnPageHeaders(HttpResponse& response) {
    response.headers.emplace_back("Content-Security-Policy", ownPagePolicy());
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

void ownErrorAnswer(HttpResponse& response, int status, std::string_view detail) {
    response.status = status;
    response.file.reset();
    response.stream.reset();
    response.body = errorPage(status, detail);
    response.pageView = false;
    std::erase_if(response.headers, [](const auto& h) {
        return h.first == "Content-Type" || h.first == "Content-Security-Policy" ||
               h.first == "X-Content-Type-Options";
    });
    response.headers.emplace_back("Content-Type", kHtml);
    addOwnPageHeaders(response);
}

bool uploadsAllowed(const Site& site, const std::string& resource) {
    if (site.config.uploadFolders.empty() || !site.protections.loginFor(resource)) {
        return false;
    }
    std::string local = site.map.actualPath(resource);
    if (!local.ends_with('/')) {
        local += '/';
    }
    for (const auto& folder : site.config.uploadFolders) {
        std::string allowed = site.map.actualPath(folder);
        if (!allowed.ends_with('/')) {
            allowed += '/';
        }
        if (local.starts_with(allowed)) {
            return true;
        }
    }
    return false;
}

void answerFolder(FolderRequest folder, const FolderLimits& limits, FolderCounters& counters,
                  Logs& logs, HttpResponse& response) {
    const HttpRequest& request = folder.request;
    ListingQuery query =
        parseListingQuery(request.query, request.header ? request.header("Accept") : std::string());
    if (query.zip) {
        answerZip(folder, limits, counters, logs, response);
        return;
    }
    ListingView view;
    view.resource = folder.resource;
    view.siteName = folder.site.config.name;
    view.query = query;
    view.zipOffered = true;
    view.uploads = uploadsAllowed(folder.site, folder.resource);
    view.uploadLimit = folder.site.config.uploadLimit;
    auto served = folder.served;
    auto entries =
        readFolder(folder.path, [&](const std::string& real) { return served(real, nullptr); });
    response.headers.emplace_back("Vary", "Accept");
    response.headers.emplace_back("Cache-Control", "no-cache");
    if (query.json) {
        response.body = listingJson(view, std::move(entries));
        response.headers.emplace_back("Content-Type", "application/json");
        response.headers.emplace_back("X-Content-Type-Options", "nosniff");
        return;
    }
    response.body = listingPage(view, std::move(entries));
    response.headers.emplace_back("Content-Type", kHtml);
    addOwnPageHeaders(response);
    response.pageView = request.method == "GET";
}

}  // namespace zalvo::server
