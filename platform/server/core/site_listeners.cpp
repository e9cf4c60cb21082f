// The server's listeners: one per site, made to match the sites of the configuration when
// the server goes online or offline, reloads or stops.

#include <optional>

#include "core/server.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zalvo::server {

namespace {

// What makes a site listen anew when it changes.
bool sameListening(const SiteConfig& a, const SiteConfig& b) {
    return a.name == b.name && a.bind == b.bind && a.port == b.port && a.root == b.root &&
           a.listing == b.listing && a.certificate == b.certificate && a.key == b.key;
}

}  // namespace

std::string Server::tlsText(const SiteConfig& site) const {
    if (!site.tls()) {
        return {};
    }
    try {
        return platform::readFile(site.certificate) + platform::readFile(site.key);
    } catch (const platform::Error&) {
        return {};
    }
}

void Server::stopListeners(const std::vector<size_t>* which) {
    std::vector<size_t> all;
    if (!which) {
        for (size_t i = 0; i < listeners_.size(); ++i) {
            all.push_back(i);
        }
        which = &all;
    }
    // The listeners' threads finish the passes they are in, which need the plugin lock.
    // Other sites' requests go on as before.
    PluginLock::Released released(pluginLock_);
    for (size_t i : *which) {
        listeners_[i]->stop();
    }
}

void Server::startListener(size_t i, bool keptTls) {
    if (i >= listeners_.size()) {
        listeners_.resize(i + 1);
    }
    if (!listeners_[i]) {
        listeners_[i] = std::make_unique<Listener>(*sites_[i], i, config_.limits,
                                                   static_cast<ExchangeHandler&>(*this));
    }
    try {
        listeners_[i]->bind();
        listeners_[i]->start(keptTls);
    } catch (...) {
        listeners_[i]->stop();
        throw;
    }
    slots_[i].tls = tlsText(sites_[i]->config);
}

void Server::applySites(const std::vector<SiteConfig>* next, bool listen,
                        std::vector<std::string>& lines) {
    // The configuration each slot is to have; nullptr: not configured.
    std::vector<const SiteConfig*> wanted(slots_.size(), nullptr);
    std::vector<bool> changed(slots_.size(), false);
    if (next) {
        for (const auto& site : *next) {
            size_t i = 0;
            while (i < slots_.size() &&
                   !platform::equalsIgnoreCase(sites_[i]->config.name, site.name)) {
                ++i;
            }
            if (i == slots_.size()) {
                // A new site takes the next number (the caller checked that one is left).
                sites_[i] = std::make_unique<Site>(site);
                slots_.push_back({false, {}});
                wanted.push_back(nullptr);
                changed.push_back(false);
            }
            wanted[i] = &site;
        }
        for (size_t i = 0; i < slots_.size(); ++i) {
            changed[i] = wanted[i] && slots_[i].configured &&
                         (!sameListening(sites_[i]->config, *wanted[i]) ||
                          (wanted[i]->tls() && tlsText(*wanted[i]) != slots_[i].tls &&
                           !tlsText(*wanted[i]).empty()));
        }
    } else {
        for (size_t i = 0; i < slots_.size(); ++i) {
            wanted[i] = slots_[i].configured ? &sites_[i]->config : nullptr;
        }
    }
    std::vector<size_t> toStop;
    for (size_t i = 0; i < slots_.size(); ++i) {
        bool running = i < listeners_.size() && listeners_[i] && listeners_[i]->running();
        if (running && (!listen || !wanted[i] || changed[i])) {
            toStop.push_back(i);
        }
    }
    stopListeners(&toStop);

    // The settings from before, to go back to when the new ones cannot be listened on.
    std::vector<std::optional<SiteConfig>> before(slots_.size());
    std::vector<uint16_t> portBefore(slots_.size(), 0);
    std::vector<bool> announce(slots_.size(), false);
    for (size_t i = 0; i < slots_.size(); ++i) {
        Site& site = *sites_[i];
        portBefore[i] = site.port;
        if (!wanted[i]) {
            if (slots_[i].configured) {
                lines.push_back("Site \"" + site.config.name + "\" is no longer served");
            }
            slots_[i].configured = false;
            continue;
        }
        if (wanted[i] == &site.config) {
            continue;
        }
        if (changed[i] || !slots_[i].configured) {
            announce[i] = true;
            if (slots_[i].configured) {
                before[i] = site.config;
            }
            SiteConfig config = *wanted[i];
            if (config.bind != site.config.bind || config.port != site.config.port ||
                !slots_[i].configured) {
                site.port = 0;  // the new port (or a new free one)
            }
            site.config = std::move(config);
            site.map.setRoot(site.config.root);
            slots_[i].configured = true;
        }
    }
    if (!listen) {
        return;
    }
    for (size_t i = 0; i < slots_.size(); ++i) {
        bool running = i < listeners_.size() && listeners_[i] && listeners_[i]->running();
        if (!slots_[i].configured || running) {
            continue;
        }
        Site& site = *sites_[i];
        try {
            startListener(i);
            if (announce[i]) {
                lines.push_back("Site \"" + site.config.name + "\" listens on " + site.url());
            }
        } catch (const ListenError& e) {
            std::string line = e.what();
            if (before[i]) {
                site.config = *before[i];
                site.map.setRoot(site.config.root);
                site.port = portBefore[i];
                try {
                    startListener(i, true);
                    line += "; it goes on with its settings from before, on " + site.url();
                } catch (const ListenError& again) {
                    line += std::string("; with its settings from before: ") + again.what();
                }
            } else if (next) {
                slots_[i].configured = false;
                line += "; it is not served";
            }
            lines.push_back("!" + line);
        }
    }
}

}  // namespace zalvo::server
