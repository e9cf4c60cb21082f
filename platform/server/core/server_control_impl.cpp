#include "core/server_control_impl.h"

#include "core/server.h"
#include "platform/errors.h"

namespace zalvo::server {

std::vector<SiteView> ServerControlImpl::sites() const {
    std::vector<SiteView> views;
    for (const auto& site : server_.sites()) {
        views.push_back({site->config.name, site->url()});
    }
    return views;
}

std::vector<std::string> ServerControlImpl::pluginNames() const {
    std::vector<std::string> names;
    for (const auto& plugin : server_.plugins().plugins()) {
        names.push_back(plugin.name);
    }
    return names;
}

void ServerControlImpl::showOptions(size_t index) {
    const auto& plugins = server_.plugins().plugins();
    if (index >= plugins.size() || !plugins[index].object) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "showOptions");
    }
    // Keeps the object alive while its window runs a nested event loop.
    auto object = plugins[index].object;
    object->ShowOptions();
}

bool ServerControlImpl::isOnline() const {
    return server_.isOnline();
}
void ServerControlImpl::goOffline() {
    server_.goOffline();
}
void ServerControlImpl::goOnline() {
    server_.goOnline();
}

std::vector<EventLine> ServerControlImpl::eventLines() const {
    return server_.logs().recentEvents();
}

void ServerControlImpl::onEventLine(std::function<void(const EventLine&)> callback) {
    server_.eventCallbacks_.push_back(std::move(callback));
    server_.eventsWatched_.store(true, std::memory_order_release);
}

void ServerControlImpl::logError(const std::string& text) {
    server_.logs().event(text, true);
}

void ServerControlImpl::requestStop() {
    server_.requestStop();
}

}  // namespace zalvo::server
