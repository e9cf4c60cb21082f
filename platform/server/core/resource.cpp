#include "core/resource.h"

#include <algorithm>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

bool refuse(std::string* why, const char* reason) {
    if (why) {
        *why = reason;
    }
    return false;
}

// Splits at "\" and "/", refusing dot segments and dropping empty ones.
std::optional<std::string> buildResource(std::string_view decoded, std::string* why) {
    if (decoded.find('\0') != std::string_view::npos) {
        refuse(why, "the path holds a NUL character");
        return std::nullopt;
    }
    if (!platform::isValidUtf8(decoded)) {
        refuse(why, "the path is not valid UTF-8");
        return std::nullopt;
    }
    std::string result;
    size_t pos = 0;
    while (pos < decoded.size()) {
        size_t end = decoded.find_first_of("\\/", pos);
        if (end == std::string_view::npos) {
            end = decoded.size();
        }
        std::string_view segment = decoded.substr(pos, end - pos);
        if (segment == "." || segment == "..") {
            refuse(why, "the path holds a \".\" or \"..\" segment");
            return std::nullopt;
        }
        if (!segment.empty()) {
            result += '\\';
            result += segment;
        }
        pos = end + 1;
    }
    bool trailing = !decoded.empty() && (decoded.back() == '/' || decoded.back() == '\\');
    if (result.empty() || trailing) {
        result += '\\';
    }
    return result;
}

}  // namespace

std::optional<std::string> resourceFromUrlPath(std::string_view path, std::string* why) {
    // An absolute form names the host first; only its path counts.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (path.size() >= scheme.size() &&
            platform::equalsIgnoreCase(path.substr(0, scheme.size()), scheme)) {
            size_t slash = path.find('/', scheme.size());
            path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
            break;
        }
    }
    if (path.empty() || path[0] != '/') {
        refuse(why, "the path does not start with \"/\"");
        return std::nullopt;
    }
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        int high = i + 2 < path.size() ? platform::hexDigitValue(path[i + 1]) : -1;
        int low = i + 2 < path.size() ? platform::hexDigitValue(path[i + 2]) : -1;
        if (high < 0 || low < 0) {
            refuse(why, "the path holds a \"%\" that starts no escape");
            return std::nullopt;
        }
        char c = static_cast<char>(high * 16 + low);
        if (c == '/' || c == '\\') {
            refuse(why, "the path holds an encoded \"/\" or \"\\\"");
            return std::nullopt;
        }
        decoded += c;
        i += 2;
    }
    return buildResource(decoded, why);
}

std::optional<std::string> checkResource(std::string_view resource, std::string* why) {
    if (resource.empty()) {
        return std::string("\\");
    }
    return buildResource(resource, why);
}

std::vector<std::string> resourceSegments(std::string_view resource) {
    std::vector<std::string> segments;
    size_t pos = 0;
    while (pos < resource.size()) {
        size_t end = resource.find('\\', pos);
        if (end == std::string_view::npos) {
            end = resource.size();
        }
        if (end > pos) {
            segments.emplace_back(resource.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return segments;
}

bool isFolderResource(std::string_view resource) {
    return !resource.empty() && resource.back() == '\\';
}

std::string resourceToUrlPath(std::string_view resource) {
    std::string url = "/";
    for (const auto& segment : resourceSegments(resource)) {
        if (url.size() > 1) {
            url += '/';
        }
        url += percentEncode(segment);
    }
    if (isFolderResource(resource) && url.size() > 1) {
        url += '/';
    }
    return url;
}

void SiteMap::addVirtualFolder(const std::string& name, const std::string& localPath) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("\\/") != std::string::npos || name.find('\0') != std::string::npos) {
        throw platform::detailedError(
            platform::err::InvalidCall, "AddVirtualFolder",
            "the name \"" + name + "\" cannot be one segment of a resource");
    }
    std::string local = localPath;
    while (local.size() > 1 && local.back() == '/') {
        local.pop_back();
    }
    std::string upper = platform::toUpper(name);
    std::unique_lock lock(mutex_);
    std::erase_if(folders_, [&](const VirtualFolder& f) { return f.upperName == upper; });
    folders_.push_back({name, upper, local});
}

bool SiteMap::removeVirtualFolder(const std::string& name) {
    std::string upper = platform::toUpper(name);
    std::unique_lock lock(mutex_);
    return std::erase_if(folders_, [&](const VirtualFolder& f) { return f.upperName == upper; }) >
           0;
}

std::optional<std::string> resourceBelow(const std::string& path, const std::string& base) {
    if (base.empty() || path.compare(0, base.size(), base) != 0 ||
        (path.size() > base.size() && path[base.size()] != '/' && base != "/")) {
        return std::nullopt;
    }
    std::string rest = path.substr(base == "/" ? 0 : base.size());
    return rest.empty() ? std::string("\\") : platform::replaceAll(rest, "/", "\\");
}

std::string realPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        return {};
    }
    std::string result = real;
    std::free(real);
    return result;
}

std::optional<std::string> SiteMap::resourceOf(const std::string& realPath) const {
    std::vector<std::pair<std::string, std::string>> folders;
    {
        std::shared_lock lock(mutex_);
        for (const auto& folder : folders_) {
            folders.emplace_back(folder.name, folder.localPath);
        }
    }
    for (const auto& [name, local] : folders) {
        if (auto rest = resourceBelow(realPath, realPathOf(local))) {
            return "\\" + name + (*rest == "\\" ? std::string("\\") : *rest);
        }
    }
    return resourceBelow(realPath, realPathOf(root_));
}

size_t SiteMap::baseLengthOf(std::string_view localPath) const {
    auto below = [localPath](std::string_view base) -> size_t {
        while (base.size() > 1 && base.back() == '/') {
            base.remove_suffix(1);
        }
        bool under = base.size() > 1 && localPath.size() > base.size() + 1 &&
                     localPath.substr(0, base.size()) == base && localPath[base.size()] == '/';
        return under ? base.size() : 0;
    };
    size_t longest = below(root_);
    std::shared_lock lock(mutex_);
    for (const auto& folder : folders_) {
        longest = std::max(longest, below(folder.localPath));
    }
    return longest;
}

std::string SiteMap::actualPath(std::string_view resource) const {
    std::vector<std::string> segments = resourceSegments(resource);
    std::string path;
    size_t first = 0;
    if (!segments.empty()) {
        std::shared_lock lock(mutex_);
        for (const auto& folder : folders_) {
            if (platform::equalsIgnoreCase(segments[0], folder.name)) {
                path = folder.localPath;
                first = 1;
                break;
            }
        }
    }
    if (first == 0) {
        path = root_;
    }
    for (size_t i = first; i < segments.size(); ++i) {
        if (path.empty() || path.back() != '/') {
            path += '/';
        }
        path += segments[i];
    }
    if (isFolderResource(resource) && path.back() != '/') {
        path += '/';
    }
    return path;
}

}  // namespace zalvo::server
