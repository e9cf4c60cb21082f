#pragma once
// The generated page that lists a folder.

#include <cstdint>
#include <ctime>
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

// The entries of a local folder (entries that cannot be examined are left out).
std::vector<ListingEntry> readFolder(const std::string& path);

// An HTML page for the folder `resource` ("\" form): folders first, then files, each sorted
// by name; names HTML-escaped, links percent-encoded and relative; sizes and modification
// times (UTC); a link to the parent folder except at the site's root.
std::string listingPage(std::string_view resource, std::vector<ListingEntry> entries);

}  // namespace zalvo::server
