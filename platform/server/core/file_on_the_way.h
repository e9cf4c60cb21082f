#pragma once
// A request whose mapped path runs through a file as if it were a folder (".../a.zip/x",
// ".../a.zip/") is one that only a plugin can answer, by reading that file. The pipeline
// checks that file before any plugin sees the request, with the rule for files reached
// through links: its real path must lie inside the site's root, one of its virtual folders
// or a plugin's folder, under the protection of the resource it really is.

#include <optional>
#include <string>

namespace zalvo::server {

// The file that `path` runs through, when a regular file (or anything but a folder) stands
// where the path goes on; nullopt for a path that exists, or is missing without one.
std::optional<std::string> fileOnTheWay(const std::string& path);

}  // namespace zalvo::server
