#pragma once
// The look shared by the server's own pages (folder listings, error and upload pages): one
// small self-contained page with its style and script inline, allowed by a
// Content-Security-Policy that names their hashes and nothing else, so no outside resource
// and no injected markup can run or load.

#include <string>
#include <string_view>

namespace zalvo::server {

// A whole page: `title` is plain text (escaped here), `body` is markup already escaped.
std::string ownPage(std::string_view title, std::string_view body);

// The Content-Security-Policy of those pages.
const std::string& ownPagePolicy();

// The inline icons that `iconUse` refers to, put once into a page's body.
std::string_view iconSymbols();
// An icon: "folder", "file", "image", "audio", "video", "archive", "text", "up".
std::string iconUse(std::string_view kind);

}  // namespace zalvo::server
