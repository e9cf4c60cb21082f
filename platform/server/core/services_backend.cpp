// The server as the services backend: what plugins ask of it through the services class
// (sites, virtual folders, protected paths, the logs, submitted requests, the console text).

#include "core/server.h"

#include "core/http_text.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace zalvo::server {

Site& Server::siteAt(int16_t number, const char* operation) {
    if (number < 1 || static_cast<size_t>(number) > slots_.size()) {
        throw platform::detailedError(platform::err::SubscriptOutOfRange, operation,
                                      "there is no site " + std::to_string(number) +
                                          " (sites are 1 to " + std::to_string(slots_.size()) +
                                          ")");
    }
    return *sites_[static_cast<size_t>(number) - 1];
}

size_t Server::siteForHost(const std::string& host) const {
    size_t chosen = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].configured) {
            chosen = i;  // the first site served
            break;
        }
    }
    for (size_t i = 0; i < slots_.size() && !host.empty(); ++i) {
        if (!slots_[i].configured) {
            continue;
        }
        std::string address = sites_[i]->url();
        address = address.substr(address.find("//") + 2);
        address.pop_back();
        if (platform::equalsIgnoreCase(host, sites_[i]->config.name) ||
            platform::equalsIgnoreCase(host, address)) {
            return i;
        }
    }
    return chosen;
}

platform::TextArray Server::siteList() {
    platform::TextArray list;
    list.lower = 0;
    list.items.emplace_back();
    // Numbers stay as they were given: a site taken out by a reload keeps its place.
    for (size_t i = 0; i < slots_.size(); ++i) {
        list.items.push_back(sites_[i]->config.name);
    }
    return list;
}

void Server::addVirtualFolder(int16_t site, const std::string& name, const std::string& localPath) {
    siteAt(site, "AddVirtualFolder").map.addVirtualFolder(name, localPath);
}

void Server::removeVirtualFolder(int16_t site, const std::string& name) {
    siteAt(site, "RemoveVirtualFolder").map.removeVirtualFolder(name);
}

void Server::protectPath(int16_t number, const std::string& path, const std::string& user,
                         const std::string& password) {
    Site& site = siteAt(number, "ProtectPath");
    site.protections.protect(path, user, password);
    if (exposesPasswords(site.config)) {
        logs_.event("Site \"" + site.config.name + "\" asks for a password on " + path +
                        " but listens on " + site.config.bind +
                        " without HTTPS: other computers can connect, and passwords cross the "
                        "network readable",
                    true);
    }
}

void Server::unprotectPath(int16_t site, const std::string& path) {
    siteAt(site, "UnprotectPath").protections.unprotect(path);
}

void Server::logEvent(const std::string& text, bool isError) {
    logs_.event(text, isError);
}

void Server::beforeLogCopy(int which) {
    logs_.pause(which);
}

void Server::afterLogCopy() {
    logs_.resume();
}

std::string Server::logFolder() {
    return config_.logFolder;
}

std::string Server::siteInfo(int16_t number) {
    Site& site = siteAt(number, "GetSiteInfo");
    return site.config.name + " " + site.url();
}

void Server::submitRequest(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                           const std::string& source, const std::string& headerLines,
                           const std::string& protocol, const std::string& identifier,
                           const std::string& peer) {
    submitted_.submit(plugin, resource, source, headerLines, protocol, identifier, peer);
}

std::string Server::consoleText(const std::string& text, int16_t number) {
    std::vector<std::string> lines;
    lines.push_back("<b>Zalvo " ZALVO_VERSION "</b>");
    for (const Site* site : sites()) {
        lines.push_back("Site <b>" + htmlEscape(site->config.name) + "</b> " +
                        htmlEscape(site->url()));
    }
    for (const auto& plugin : plugins_.plugins()) {
        lines.push_back("Plugin <b>" + htmlEscape(plugin.name) + "</b> " +
                        htmlEscape(plugin.progId));
    }
    std::vector<std::string> events;
    for (const auto& line : logs_.recentEvents()) {
        if (text.empty() || line.text.find(text) != std::string::npos) {
            events.push_back(htmlEscape(line.text));
        }
    }
    size_t first = 0;
    if (number > 0 && events.size() > static_cast<size_t>(number)) {
        first = events.size() - static_cast<size_t>(number);
    }
    // The newest event lines that fit in the console's size, with a line for the rest.
    constexpr size_t kNoteRoom = 200;
    size_t size = kNoteRoom;
    for (const auto& line : lines) {
        size += line.size() + 2;
    }
    size_t kept = events.size();
    while (kept > first && size + events[kept - 1].size() + 2 <= kConsoleTextLimit) {
        size += events[kept - 1].size() + 2;
        --kept;
    }
    if (kept > first) {
        lines.push_back(std::to_string(kept - first) +
                        " older event lines left out: the console text holds at most " +
                        std::to_string(kConsoleTextLimit >> 10) + " KiB");
    }
    lines.insert(lines.end(), events.begin() + static_cast<std::ptrdiff_t>(kept), events.end());
    std::string console;
    for (size_t i = 0; i < lines.size(); ++i) {
        console += (i ? "\r\n" : "") + lines[i];
    }
    return console;
}

}  // namespace zalvo::server
