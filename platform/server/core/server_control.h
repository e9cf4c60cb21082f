#pragma once
// What the control window needs of the running server. The server implements it; the
// window's tests use a fake. Every call is made on the main thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zalvo {

struct SiteView {
    std::string name;
    std::string url;  // "http://127.0.0.1:8000/"
};

struct EventLine {
    std::string text;  // the whole line as written to Event.log
    bool isError = false;
    // Lines are numbered from 1 in the order they are written, so a reader that took the
    // lines so far can tell which of the lines announced later it already has.
    uint64_t sequence = 0;
};

class ServerControl {
  public:
    virtual ~ServerControl() = default;
    virtual std::vector<SiteView> sites() const = 0;
    virtual std::vector<std::string> pluginNames() const = 0;
    // Calls ShowOptions of the plugin at `index` (load order); an exception passes through.
    virtual void showOptions(size_t index) = 0;
    virtual bool isOnline() const = 0;
    // Stop listening and call GoOffline for every plugin; listen again and call GoOnline.
    virtual void goOffline() = 0;
    virtual void goOnline() = 0;
    // The event lines so far, and a callback for each new one (on the main thread). A line
    // written while a reader subscribes may reach it both ways; `sequence` tells.
    virtual std::vector<EventLine> eventLines() const = 0;
    virtual void onEventLine(std::function<void(const EventLine&)> callback) = 0;
    // Writes an error line to Event.log.
    virtual void logError(const std::string& text) = 0;
    // Stops the server as SIGTERM does.
    virtual void requestStop() = 0;
};

}  // namespace zalvo
