#include "core/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/http_text.h"
#include "core/resource.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

std::string formatTime(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return buffer;
}

}  // namespace

std::vector<ListingEntry> readFolder(
    const std::string& path, const std::function<bool(const std::string& realPath)>& linkAllowed) {
    std::vector<ListingEntry> entries;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        return entries;
    }
    int dirFd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile
        }
        bool link = S_ISLNK(st.st_mode);
        if (link && ::fstatat(dirFd, e->d_name, &st, 0) != 0) {
            continue;  // a dangling link
        }
        if ((!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) || !platform::isValidUtf8(name) ||
            name.find('\\') != std::string::npos) {
            continue;
        }
        if (link && linkAllowed) {
            // A link that leads where nothing is served would only answer 403.
            std::string real = realPathOf(path + (path.ends_with('/') ? "" : "/") + name);
            if (real.empty() || !linkAllowed(real)) {
                continue;
            }
        }
        ListingEntry entry;
        entry.name = name;
        entry.isFolder = S_ISDIR(st.st_mode);
        entry.size = entry.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
        entry.modified = st.st_mtime;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

std::string listingPage(std::string_view resource, std::vector<ListingEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const ListingEntry& a, const ListingEntry& b) {
        if (a.isFolder != b.isFolder) {
            return a.isFolder;
        }
        return a.name < b.name;
    });
    std::string title = "Index of " + htmlEscape(resourceToUrlPath(resource));
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                       "</title></head>\n<body><h1>" + title +
                       "</h1>\n<table>\n<tr><th>Name</th><th>Size</th><th>Modified</th></tr>\n";
    if (resource != "\\" && !resource.empty()) {
        page += "<tr><td><a href=\"../\">Parent folder</a></td><td></td><td></td></tr>\n";
    }
    for (const auto& e : entries) {
        std::string href = percentEncode(e.name);
        std::string text = htmlEscape(e.name);
        if (e.isFolder) {
            href += '/';
            text += '/';
        }
        page += "<tr><td><a href=\"" + htmlEscape(href) + "\">" + text + "</a></td><td>" +
                (e.isFolder ? std::string("-") : std::to_string(e.size)) + "</td><td>" +
                formatTime(e.modified) + "</td></tr>\n";
    }
    page += "</table>\n</body></html>\n";
    return page;
}

}  // namespace zalvo::server
