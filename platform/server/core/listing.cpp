#include "core/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

#include "core/http_text.h"
#include "core/own_pages.h"
#include "core/resource.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

std::string formatUtc(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// Local time with the zone's name, and the full time with its offset for the tooltip.
std::string formatLocal(std::time_t t, const char* format) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &tm);
    return buffer;
}

// Percent escapes and "+" decoded; a "%" that starts no escape stays as it is.
std::string decodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && platform::hexDigitValue(text[i + 1]) >= 0 &&
                   platform::hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(platform::hexDigitValue(text[i + 1]) * 16 +
                                     platform::hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string lowerName(const std::string& name) {
    return platform::toLower(name);
}

bool endsWithAny(const std::string& lower, std::initializer_list<std::string_view> suffixes) {
    for (std::string_view s : suffixes) {
        if (lower.size() > s.size() && lower.ends_with(s) &&
            lower[lower.size() - s.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

const char* sortName(ListingQuery::Sort sort) {
    switch (sort) {
        case ListingQuery::Sort::Size:
            return "size";
        case ListingQuery::Sort::Date:
            return "date";
        case ListingQuery::Sort::Name:
            break;
    }
    return "name";
}

// A sort link of the table head: the other direction for the column sorted by, ascending
// for the others; the filter stays.
std::string sortLink(const ListingQuery& query, ListingQuery::Sort column, const char* label,
                     const char* cls) {
    bool on = query.sort == column;
    bool descending = on && !query.descending;
    std::string href =
        std::string("?sort=") + sortName(column) + "&order=" + (descending ? "desc" : "asc");
    if (!query.filter.empty()) {
        href += "&filter=" + percentEncode(query.filter);
    }
    std::string arrow = on ? (query.descending ? " \xE2\x96\xBC" : " \xE2\x96\xB2") : "";
    std::string sortState = on ? (query.descending ? "descending" : "ascending") : "none";
    return std::string("<th class=\"") + cls + "\" aria-sort=\"" + sortState + "\"><a" +
           (on ? " class=\"on\"" : "") + " href=\"" + htmlEscape(href) + "\">" + label + arrow +
           "</a></th>";
}

std::string breadcrumb(const ListingView& view) {
    std::vector<std::string> segments = resourceSegments(view.resource);
    std::string html = "<h1>";
    std::string up;
    // Relative links: each step up is one "../" from the folder shown.
    for (size_t i = 0; i < segments.size(); ++i) {
        up += "../";
    }
    std::string rootName = view.siteName.empty() ? std::string("/") : view.siteName;
    if (segments.empty()) {
        html += "<span>" + htmlEscape(rootName) + "</span>";
    } else {
        html += "<a href=\"" + (up.empty() ? std::string("./") : up) + "\">" +
                htmlEscape(rootName) + "</a>";
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        html += "<span class=\"sep\">/</span>";
        if (i + 1 == segments.size()) {
            html += "<span>" + htmlEscape(segments[i]) + "</span>";
        } else {
            std::string href;
            for (size_t k = i + 1; k < segments.size(); ++k) {
                href += "../";
            }
            html += "<a href=\"" + href + "\">" + htmlEscape(segments[i]) + "</a>";
        }
    }
    html += "</h1>\n";
    return html;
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
        if (name == "." || name == ".." || name.starts_with(kUploadTempPrefix)) {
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

std::string queryParameter(std::string_view query, std::string_view name, bool* present) {
    if (present) {
        *present = false;
    }
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        std::string_view item = query.substr(pos, end - pos);
        size_t eq = item.find('=');
        std::string key = decodeComponent(item.substr(0, eq));
        if (!item.empty() && key == name) {
            if (present) {
                *present = true;
            }
            return eq == std::string_view::npos ? std::string()
                                                : decodeComponent(item.substr(eq + 1));
        }
        pos = end + 1;
    }
    return {};
}

ListingQuery parseListingQuery(std::string_view query, std::string_view accept) {
    ListingQuery q;
    std::string sort = platform::toLower(queryParameter(query, "sort"));
    if (sort == "size") {
        q.sort = ListingQuery::Sort::Size;
    } else if (sort == "date" || sort == "time" || sort == "modified") {
        q.sort = ListingQuery::Sort::Date;
    }
    q.descending = platform::equalsIgnoreCase(queryParameter(query, "order"), "desc");
    q.filter = queryParameter(query, "filter");
    if (!platform::isValidUtf8(q.filter)) {
        q.filter.clear();
    }
    std::string format = queryParameter(query, "format");
    bool acceptsJson = accept.find("application/json") != std::string_view::npos &&
                       accept.find("text/html") == std::string_view::npos;
    q.json = platform::equalsIgnoreCase(format, "json") || (format.empty() && acceptsJson);
    queryParameter(query, "zip", &q.zip);
    return q;
}

void arrangeEntries(std::vector<ListingEntry>& entries, const ListingQuery& query) {
    if (!query.filter.empty()) {
        std::string part = platform::toLower(query.filter);
        std::erase_if(entries, [&](const ListingEntry& e) {
            return lowerName(e.name).find(part) == std::string::npos;
        });
    }
    struct Keyed {
        std::string lower;
        ListingEntry* entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& e : entries) {
        keyed.push_back({lowerName(e.name), &e});
    }
    auto byName = [](const Keyed& a, const Keyed& b) {
        return a.lower != b.lower ? a.lower < b.lower : a.entry->name < b.entry->name;
    };
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.entry->isFolder != b.entry->isFolder) {
            return a.entry->isFolder;
        }
        bool less = false;
        bool equal = false;
        switch (query.sort) {
            case ListingQuery::Sort::Size:
                equal = a.entry->size == b.entry->size;
                less = a.entry->size < b.entry->size;
                break;
            case ListingQuery::Sort::Date:
                equal = a.entry->modified == b.entry->modified;
                less = a.entry->modified < b.entry->modified;
                break;
            case ListingQuery::Sort::Name:
                equal = a.lower == b.lower && a.entry->name == b.entry->name;
                less = byName(a, b);
                break;
        }
        if (equal) {
            return byName(a, b);
        }
        return query.descending ? !less : less;
    });
    std::vector<ListingEntry> sorted;
    sorted.reserve(entries.size());
    for (auto& k : keyed) {
        sorted.push_back(std::move(*k.entry));
    }
    entries = std::move(sorted);
}

std::string humanSize(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (value < 10.0) {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    }
    return text;
}

std::string_view entryKind(const ListingEntry& entry) {
    if (entry.isFolder) {
        return "folder";
    }
    std::string lower = lowerName(entry.name);
    if (endsWithAny(lower, {"png", "jpg", "jpeg", "gif", "svg", "webp", "bmp", "ico", "avif", "tif",
                            "tiff"})) {
        return "image";
    }
    if (endsWithAny(lower, {"mp3", "ogg", "oga", "wav", "flac", "m4a", "aac", "opus"})) {
        return "audio";
    }
    if (endsWithAny(lower, {"mp4", "webm", "mkv", "mov", "avi", "m4v", "ogv"})) {
        return "video";
    }
    if (endsWithAny(lower,
                    {"zip", "tar", "gz", "tgz", "bz2", "xz", "zst", "7z", "rar", "plix", "deb"})) {
        return "archive";
    }
    if (endsWithAny(lower,
                    {"txt", "md",  "log", "csv", "json", "xml", "htm",  "html", "css", "js",
                     "c",   "cpp", "h",   "py",  "sh",   "ini", "conf", "yaml", "yml", "pdf"})) {
        return "text";
    }
    return "file";
}

std::string listingPage(const ListingView& view, std::vector<ListingEntry> entries) {
    arrangeEntries(entries, view.query);
    const ListingQuery& query = view.query;
    std::string urlPath = resourceToUrlPath(view.resource);
    std::string body = std::string(iconSymbols()) + "\n<main>\n" + breadcrumb(view);

    body +=
        "<div class=\"tools\"><form method=\"get\" action=\"\" role=\"search\">"
        "<input type=\"search\" id=\"filter\" name=\"filter\" value=\"" +
        htmlEscape(query.filter) +
        "\" placeholder=\"Filter this folder\" aria-label=\"Filter this folder\">";
    if (query.sort != ListingQuery::Sort::Name || query.descending) {
        body += std::string("<input type=\"hidden\" name=\"sort\" value=\"") +
                sortName(query.sort) + "\"><input type=\"hidden\" name=\"order\" value=\"" +
                (query.descending ? "desc" : "asc") + "\">";
    }
    body += "<button type=\"submit\">Filter</button></form>";
    if (view.zipOffered) {
        body += "<a class=\"button\" id=\"zip\" href=\"?zip\" download>Download folder as zip</a>";
    }
    body +=
        "</div>\n<table>\n<thead><tr>" + sortLink(query, ListingQuery::Sort::Name, "Name", "name") +
        sortLink(query, ListingQuery::Sort::Size, "Size", "size") +
        sortLink(query, ListingQuery::Sort::Date, "Modified", "date") + "</tr></thead>\n<tbody>\n";
    if (view.resource != "\\" && !view.resource.empty()) {
        body += "<tr class=\"parent\"><td class=\"name\"><a href=\"../\">" + iconUse("up") +
                "Parent folder</a></td><td class=\"size\"></td><td class=\"date\"></td></tr>\n";
    }
    size_t folders = 0;
    size_t files = 0;
    for (const auto& e : entries) {
        std::string href = percentEncode(e.name);
        std::string text = htmlEscape(e.name);
        if (e.isFolder) {
            href += '/';
            text += '/';
            ++folders;
        } else {
            ++files;
        }
        std::string sizeCell = e.isFolder ? "<td class=\"size\">-</td>"
                                          : "<td class=\"size\" title=\"" + std::to_string(e.size) +
                                                " bytes\">" + humanSize(e.size) + "</td>";
        body += "<tr data-name=\"" + htmlEscape(e.name) + "\"><td class=\"name\"><a href=\"" +
                htmlEscape(href) + "\">" + iconUse(entryKind(e)) + "<span>" + text +
                "</span></a></td>" + sizeCell + "<td class=\"date\"><time datetime=\"" +
                formatUtc(e.modified) + "\" title=\"" +
                htmlEscape(formatLocal(e.modified, "%Y-%m-%d %H:%M:%S %z")) + "\">" +
                htmlEscape(formatLocal(e.modified, "%Y-%m-%d %H:%M %Z")) + "</time></td></tr>\n";
    }
    body += "</tbody>\n</table>\n<p class=\"note\" id=\"count\">" + std::to_string(folders) +
            (folders == 1 ? " folder, " : " folders, ") + std::to_string(files) +
            (files == 1 ? " file" : " files") + (query.filter.empty() ? "" : " match the filter") +
            "</p>\n";
    if (view.uploads) {
        body +=
            "<form id=\"upload\" class=\"upload\" method=\"post\" enctype=\"multipart/form-data\" "
            "action=\"" +
            htmlEscape(urlPath) +
            "\">\n<p><strong>Upload files to this folder</strong> <span class=\"note\">(or drop "
            "them on the page; up to " +
            humanSize(view.uploadLimit) +
            " at once)</span></p>\n<p><input type=\"file\" name=\"file\" multiple required> "
            "<label><input type=\"checkbox\" name=\"overwrite\" value=\"1\"> Replace files of the "
            "same name</label> <button type=\"submit\">Upload</button></p>\n"
            "<progress max=\"1\" value=\"0\" hidden></progress><p class=\"status note\" "
            "role=\"status\"></p>\n</form>\n";
    }
    body += "</main>";
    std::string title = "Index of " + platform::replaceAll(view.resource, "\\", "/");
    return ownPage(title, body);
}

std::string listingJson(const ListingView& view, std::vector<ListingEntry> entries) {
    arrangeEntries(entries, view.query);
    QJsonArray list;
    for (const auto& e : entries) {
        QJsonObject item;
        item.insert("name", QString::fromStdString(e.name));
        item.insert("kind", e.isFolder ? "folder" : "file");
        item.insert("size", e.isFolder ? QJsonValue(QJsonValue::Null)
                                       : QJsonValue(static_cast<qint64>(e.size)));
        item.insert("modified", QString::fromStdString(formatUtc(e.modified)));
        list.append(item);
    }
    QJsonObject top;
    top.insert("path", QString::fromStdString(platform::replaceAll(view.resource, "\\", "/")));
    top.insert("entries", list);
    return QJsonDocument(top).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

}  // namespace zalvo::server
