#pragma once
// The server's own folder listing: the entries of a folder, how a request asks them sorted
// and filtered, and the page or JSON that shows them.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zalvo::server {

struct ListingEntry {
    std::string name;
    bool isFolder = false;
    uint64_t size = 0;
    std::time_t modified = 0;
};

// Files being uploaded are written under names with this prefix; no listing shows them and
// no upload may take such a name.
inline constexpr std::string_view kUploadTempPrefix = ".zalvo-upload-";

// The entries of a local folder that a request can reach and be served: files and folders
// whose names are valid UTF-8 without a "\". An entry that is a symbolic link is listed only
// when `linkAllowed` accepts the real path it leads to (all of them without one); entries that
// cannot be examined are left out, and so are uploads still under way.
std::vector<ListingEntry> readFolder(
    const std::string& path,
    const std::function<bool(const std::string& realPath)>& linkAllowed = {});

// What the query and the Accept header of a folder request ask for.
struct ListingQuery {
    enum class Sort { Name, Size, Date } sort = Sort::Name;
    bool descending = false;
    std::string filter;  // case-insensitive part of the names shown; "" for all
    bool json = false;   // Accept: application/json, or format=json
    bool zip = false;    // "zip" (with or without a value): the folder as one zip archive
};
// `query` is the text after "?" as sent (percent-encoded, "+" for a blank).
ListingQuery parseListingQuery(std::string_view query, std::string_view accept);
// The value of one query parameter, decoded; "" when absent. `present` tells absent apart.
std::string queryParameter(std::string_view query, std::string_view name, bool* present = nullptr);

// Leaves the entries the filter shows, folders first, then files, each in the order asked
// (names compare ignoring case, then byte for byte; equal sizes or dates by name).
void arrangeEntries(std::vector<ListingEntry>& entries, const ListingQuery& query);

// "1.5 KiB": bytes up to 1023, then KiB, MiB, GiB, TiB with one decimal below 10.
std::string humanSize(uint64_t bytes);
// The icon of an entry: folder, image, audio, video, archive, text or file.
std::string_view entryKind(const ListingEntry& entry);

struct ListingView {
    std::string resource = "\\";  // the folder ("\" form, trailing "\")
    std::string siteName;         // the first link of the breadcrumb
    ListingQuery query;
    bool zipOffered = false;  // a link downloads the folder as a zip
    bool uploads = false;     // the upload form is shown
    uint64_t uploadLimit = 0;
};

// The page: decoded title and a breadcrumb, a filter box, sort links, folders then files
// with icons, human sizes (exact bytes in a tooltip) and local dates with their time zone;
// every name escaped, links percent-encoded and relative. Sorted and filtered here.
std::string listingPage(const ListingView& view, std::vector<ListingEntry> entries);

// {"path": "/docs/", "entries": [{"name", "kind" ("folder" or "file"), "size" (null for a
// folder), "modified" (UTC, ISO 8601)}]}: the same entries in the same order as the page.
std::string listingJson(const ListingView& view, std::vector<ListingEntry> entries);

}  // namespace zalvo::server
