// The request pass: the served site's root answered with freshly generated pages, the folder
// icon and the top-level names from the library folder, and the hits per folder.

#include "mod_main.h"
#include "pages.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tovrek {

namespace {

// The name after the leading "\" of a resource that is a single name at the top level
// ("\Top.htm"); no value for the root, for a folder resource ending in "\" and for anything
// deeper. An empty resource has no last character to drop: error 5.
std::optional<std::string> topLevelName(const std::string& resource) {
    if (resource.empty()) {
        throw platform::Error(platform::err::InvalidCall, "NewReq");
    }
    if (resource.back() == '\\') {
        return std::nullopt;
    }
    const std::string_view body(resource.data(), resource.size() - 1);
    if (body.find('\\', 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return resource.substr(1);
}

}  // namespace

const std::string& modMain::lastHitText() {
    const platform::DateTime current = platform::now();
    if (lastHitText_.empty() || current != lastHitAt_) {
        lastHitText_ = platform::formatGeneralDate(current);
        lastHitAt_ = current;
    }
    return lastHitText_;
}

void modMain::countHit(const std::string& resource) {
    const int16_t n = folderCount();
    for (int16_t i = 1; i <= n; ++i) {
        if (!platform::containsIgnoreCase(resource, VF[static_cast<size_t>(i)].Formatted)) {
            continue;
        }
        VirtualFolder& f = VF[static_cast<size_t>(i)];
        if (f.Hits == INT32_MAX) {
            throw platform::Error(platform::err::Overflow, "NewReq");
        }
        ++f.Hits;
        f.LastHit = lastHitText();
        RefreshFolderRow(i);
        return;
    }
}

void modMain::NewReq(std::string& Resource, const std::string& Source, const std::string& siteName,
                     std::string& ActualPath, int32_t& Status) {
    // Tovrek's pages and hits belong to the one site it protects; other sites' requests
    // (their roots and top-level pages) are theirs.
    if (!servedSite_ || !platform::equalsIgnoreCase(siteName, *servedSite_)) {
        return;
    }
    if (Resource == "\\") {
        GeneratePages();
        ActualPath = libraryFolder() + "/";
        services().LogEvent(Source + " accessed Tovrek for " + siteName, false);
    } else if (const std::optional<std::string> name = topLevelName(Resource)) {
        // The icon's name is a top-level name too; it is looked for among those alone.
        if (platform::toLower(Resource) == "\\$tovrek_folder$") {
            ActualPath = platform::joinPath(libraryFolder(), kFolderIcon);
        } else if (platform::equalsIgnoreCase(*name, kSettingsFile)) {
            // The settings file holds the login: never handed out.
            Status = zalvo::kStatusNotFound;
        } else {
            ActualPath = platform::joinPath(libraryFolder(), *name);
        }
    }
    countHit(Resource);
}

void modMain::GeneratePages() {
    std::string page = ReadTextFile(kTopTemplate);
    page = platform::replaceAll(page, "$CompName$", htmlEscape(CompName));
    WriteTextFile(kTopPage, page);

    page = ReadTextFile(kWelcomeTemplate);
    page = platform::replaceAll(page, "$Folders$", folderList(VF));
    WriteTextFile(kWelcomePage, page);
}

std::string modMain::ReadTextFile(const std::string& name) {
    return platform::readFile(platform::joinPath(libraryFolder(), name));
}

void modMain::WriteTextFile(const std::string& name, const std::string& content) {
    // Pages are written beside and renamed over the old ones, so a page being served is never
    // seen half written.
    platform::writeFileAtomic(platform::joinPath(libraryFolder(), name), content, 0644);
}

}  // namespace tovrek
