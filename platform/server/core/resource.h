#pragma once
// Request resources and the local paths they map to.
//
// A resource is "\" separated with a leading "\" ("\" alone is the site's root); a trailing
// "\" marks a folder. A resource never holds NUL, invalid UTF-8, an empty segment, or a "."
// or ".." segment, so appending its segments to a folder can never leave that folder.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace zalvo::server {

// The resource of a request target's path (the query already dropped): an absolute form
// "http://host/..." loses its scheme and host, the path is percent-decoded once and "/"
// becomes "\". No value for a path to refuse (400); `why` then says why.
std::optional<std::string> resourceFromUrlPath(std::string_view path, std::string* why = nullptr);

// The same checks for a resource given in "\" (or "/") form, not percent-decoded.
std::optional<std::string> checkResource(std::string_view resource, std::string* why = nullptr);

// The segments of a checked resource.
std::vector<std::string> resourceSegments(std::string_view resource);
bool isFolderResource(std::string_view resource);

// Every byte but letters, digits and "-._~" as %XX.
using platform::percentEncode;

// The real path of `path` (links resolved), or "" when it cannot be had.
std::string realPathOf(const std::string& path);
// `path` below `base` (both real paths): the rest in resource form ("\" for base itself).
std::optional<std::string> resourceBelow(const std::string& path, const std::string& base);

// The resource as a URL path: "/" separators, each segment percent-encoded.
std::string resourceToUrlPath(std::string_view resource);

// A site's root and its virtual folders. Thread-safe: plugins change the folders on the
// main thread while HTTP threads map requests.
class SiteMap {
  public:
    explicit SiteMap(std::string root) : root_(std::move(root)) {}

    // Maps "\" + name + "\" to `localPath`; a folder of the same name (ignoring case) is
    // replaced. Error 5 for a name that is empty, "." or "..", or holds "\" or "/".
    void addVirtualFolder(const std::string& name, const std::string& localPath);
    // False when there was no such folder.
    bool removeVirtualFolder(const std::string& name);

    // The local path of a checked resource: the virtual folder named by its first segment
    // (ignoring case) or the root, then the remaining segments joined by "/". A folder
    // resource keeps its trailing "/".
    std::string actualPath(std::string_view resource) const;

    const std::string& root() const { return root_; }
    // A new root, keeping the virtual folders; only while no request of the site is served.
    void setRoot(std::string root) { root_ = std::move(root); }

    // The resource that a real path (no links, absolute) stands for: under the root's real
    // path, or under a virtual folder's, with that folder's name first. No value for a path
    // outside all of them.
    std::optional<std::string> resourceOf(const std::string& realPath) const;
    // The length of the root or virtual folder (the longest) that a local path lies below,
    // as a prefix of it; 0 when it lies below none of them.
    size_t baseLengthOf(std::string_view localPath) const;

  private:
    struct VirtualFolder {
        std::string name;
        std::string upperName;
        std::string localPath;
    };
    std::string root_;
    mutable std::shared_mutex mutex_;
    std::vector<VirtualFolder> folders_;
};

}  // namespace zalvo::server
