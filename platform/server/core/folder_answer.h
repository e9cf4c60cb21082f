#pragma once
// The server's answer for a folder it lists itself: the page, the JSON listing, or the whole
// folder as a zip archive streamed while it is made; and whether the folder takes uploads.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/folder_counters.h"
#include "core/logs.h"
#include "core/pipeline.h"

namespace zalvo::server {

struct FolderRequest {
    const Site& site;
    const HttpRequest& request;
    const std::string& resource;  // the folder, trailing "\"
    const std::string& path;      // its local path, trailing "/"
    UniqueFd folder;              // the folder, opened
    // Whether a real path lies where something is served; `resource` is then its resource in
    // the site, unless it lies in the answering plugin's folder only.
    std::function<bool(const std::string& real, std::optional<std::string>* resource)> served;
};

// Sets the headers every page of the server's own gets (its Content-Security-Policy).
void addOwnPageHeaders(HttpResponse& response);
// An error answer in the server's own style.
void ownErrorAnswer(HttpResponse& response, int status, std::string_view detail = {});

// True when uploads are taken in the folder `resource` of the site: it lies in (or below)
// one of the site's upload folders, compared by the local folders they map to, and a login
// protects it.
bool uploadsAllowed(const Site& site, const std::string& resource);

// The listing page, the JSON listing or the zip, as the request's query and Accept ask.
void answerFolder(FolderRequest folder, const FolderLimits& limits, FolderCounters& counters,
                  Logs& logs, HttpResponse& response);

}  // namespace zalvo::server
