#include "core/file_on_the_way.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/pipeline.h"
#include "core/resource.h"

namespace zalvo::server {

std::optional<std::string> fileOnTheWay(const std::string& path) {
    struct stat st {};
    // One stat for every request: only "not a folder" on the way needs more.
    if (::stat(path.c_str(), &st) == 0 || errno != ENOTDIR) {
        return std::nullopt;
    }
    std::string prefix = path;
    // The path itself, without a trailing "/", then each folder above it.
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    if (prefix.size() == path.size()) {
        size_t cut = prefix.rfind('/');
        prefix.resize(cut == std::string::npos ? 0 : cut);
    }
    while (!prefix.empty()) {
        if (::stat(prefix.c_str(), &st) == 0) {
            return S_ISDIR(st.st_mode) ? std::nullopt : std::optional<std::string>(prefix);
        }
        if (errno != ENOTDIR) {
            return std::nullopt;
        }
        size_t cut = prefix.rfind('/');
        prefix.resize(cut == std::string::npos ? 0 : cut);
    }
    return std::nullopt;
}

namespace {

// Opens `path` following no link (O_PATH: nothing is read) and closes it again: 0 when it
// opened, else why it did not.
int openWithoutLinks(const std::string& path) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0) {
        return errno;
    }
    ::close(static_cast<int>(fd));
    return 0;
}

// Whether the way to `path` meets a file before its end and no link before that file: the
// open fails with ENOTDIR at that file. Anything else (a link on the way, a path there after
// all, no openat2) is for the full check to answer.
bool fileBeforeAnyLink(const std::string& path) {
    return openWithoutLinks(path) == ENOTDIR;
}

// Whether a symbolic link lies on the way to `path` (or is `path`): the open fails with ELOOP
// where one lies.
bool throughLink(const std::string& path) {
    int error = openWithoutLinks(path);
    if (error == ENOSYS) {
        std::string real = realPathOf(path);
        return !real.empty() && real != path;
    }
    return error == ELOOP;
}

}  // namespace

void Pipeline::allowPluginFolders(const std::vector<std::string>& folders) {
    pluginFolders_.clear();
    for (const auto& folder : folders) {
        std::string real = realPathOf(folder);
        if (!real.empty()) {
            pluginFolders_.push_back(real);
        }
    }
    checkFilesOnTheWay_ = !folders.empty();
}

bool Pipeline::refusesFileOnTheWay(Exchange& exchange) const {
    if (!checkFilesOnTheWay_) {
        return false;  // without plugins nothing reads through a file
    }
    const std::string& path = exchange.record.ActualPath;
    struct stat st {};
    // One stat for every request: only "not a folder" on the way needs more.
    if (::stat(path.c_str(), &st) == 0 || errno != ENOTDIR) {
        return false;
    }
    // A file on the way with no link before it was checked as the resource it is: one open
    // of the whole path tells, without finding the file first.
    if (fileBeforeAnyLink(path)) {
        return false;
    }
    auto file = fileOnTheWay(path);
    if (!file) {
        return false;
    }
    if (!throughLink(*file)) {
        return false;  // no link on the way: the resource was checked as it is
    }
    std::string real = realPathOf(*file);
    if (real.empty()) {
        return false;  // gone: nothing can be read from it
    }
    const Site& site = *sites_.at(exchange.request.site);
    std::optional<std::string> resource = site.map.resourceOf(real);
    bool inPluginFolder = false;
    for (const auto& folder : pluginFolders_) {
        inPluginFolder = inPluginFolder || resourceBelow(real, folder).has_value();
    }
    if (!resource && !inPluginFolder) {
        fail(exchange.response, 403, "A link leads outside the site.");
        return true;
    }
    return resource && !authorize(site, exchange.request, *resource, exchange.response);
}

}  // namespace zalvo::server
