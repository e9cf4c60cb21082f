#pragma once
// The generated page that lists a folder.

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

// The entries of a local folder that a request can reach and be served: files and folders
// whose names are valid UTF-8 without a "\". An entry that is a symbolic link is listed only
// when `linkAllowed` accepts the real path it leads to (all of them without one); entries that
// cannot be examined are left out.
std::vector<ListingEntry> readFolder(
    const std::string& path,
    const std::function<bool(const std::string& realPath)>& linkAllowed = {});

// An HTML page for the folder `resource` ("\" form): folders first, then files, each sorted
// by name; names HTML-escaped, links percent-encoded and relative; sizes and modification
// times (UTC); a link to the parent folder except at the site's root.
std::string listingPage(std::string_view resource, std::vector<ListingEntry> entries);

}  // namespace zalvo::server
