// What ActualPath names, opened without following links: a file, a folder's default
// document, or the folder's listing.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/folder_answer.h"
#include "core/http_text.h"
#include "core/pipeline.h"

namespace zalvo::server {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// Opening failed for want of descriptors, in the process or in the system.
bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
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

void Pipeline::refuseBusy(HttpResponse& response) const {
    // Descriptors come free as connections close: the client may well try again at once.
    fail(response, 503, "The server has too many files and connections open; try again shortly.");
    response.headers.emplace_back("Retry-After", "1");
}

bool Pipeline::openServed(const std::string& path, const Site& site, const HttpRequest& request,
                          const std::string& pluginFolder, HttpResponse& response, UniqueFd& fd,
                          int& error, bool* withoutLinks) const {
    fd = openWithoutLinks(path, error);
    if (withoutLinks) {
        *withoutLinks = static_cast<bool>(fd);
    }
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

bool Pipeline::serveKeptDocument(const std::string& folder, const HttpRequest& request,
                                 HttpResponse& response) const {
    // The first default document that is kept; it is the one to serve when every one looked
    // for before it is still absent.
    size_t first = std::size(kDefaultDocuments);
    for (size_t i = 0; i < std::size(kDefaultDocuments) && first == std::size(kDefaultDocuments);
         ++i) {
        if (smallFiles_.holds(folder + kDefaultDocuments[i])) {
            first = i;
        }
    }
    if (first == std::size(kDefaultDocuments)) {
        return false;
    }
    for (size_t i = 0; i < first; ++i) {
        struct stat st {};
        if (::lstat((folder + kDefaultDocuments[i]).c_str(), &st) == 0 || errno != ENOENT) {
            return false;
        }
    }
    std::optional<CachedFile> kept = smallFiles_.find(folder + kDefaultDocuments[first]);
    if (!kept) {
        return false;
    }
    serveFile(UniqueFd(), std::move(kept->bytes), kept->st, kDefaultDocuments[first], request,
              response);
    return true;
}

void Pipeline::serve(const std::string& path, const std::string& resource, const Site& site,
                     const HttpRequest& request, const std::string& pluginFolder,
                     HttpResponse& response) const {
    // A small file kept from an earlier request and still unchanged on disk is served from
    // memory. Only files inside the root or a virtual folder, reached without links, are kept.
    size_t base = path.empty() || path.back() == '/' ? 0 : site.map.baseLengthOf(path);
    if (base != 0) {
        if (std::optional<CachedFile> kept = smallFiles_.find(path)) {
            serveFile(UniqueFd(), std::move(kept->bytes), kept->st, path, request, response);
            return;
        }
    }
    if (!path.empty() && path.back() == '/' && isFolderResource(resource) &&
        serveKeptDocument(path, request, response)) {
        return;
    }
    int error = 0;
    UniqueFd fd;
    bool withoutLinks = false;
    if (!openServed(path, site, request, pluginFolder, response, fd, error, &withoutLinks)) {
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
        std::shared_ptr<const std::string> bytes =
            withoutLinks && base != 0 ? smallFiles_.keep(path, base, fd.get(), st) : nullptr;
        if (bytes) {
            fd.reset();
        }
        serveFile(std::move(fd), std::move(bytes), st, path, request, response);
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
        bool docWithoutLinks = false;
        std::string docPath = folder + name;
        if (!openServed(docPath, site, request, pluginFolder, response, doc, docError,
                        &docWithoutLinks)) {
            return;
        }
        if (outOfDescriptors(docError)) {
            refuseBusy(response);
            return;
        }
        struct stat docStat {};
        if (doc && ::fstat(doc.get(), &docStat) == 0 && S_ISREG(docStat.st_mode)) {
            size_t docBase = docWithoutLinks ? site.map.baseLengthOf(docPath) : 0;
            std::shared_ptr<const std::string> bytes =
                docBase != 0 ? smallFiles_.keep(docPath, docBase, doc.get(), docStat) : nullptr;
            if (bytes) {
                doc.reset();
            }
            serveFile(std::move(doc), std::move(bytes), docStat, name, request, response);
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

}  // namespace zalvo::server
