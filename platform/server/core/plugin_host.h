#pragma once
// Loads the plugins by path and calls them. Every call runs on the main thread; an exception
// a plugin lets out is logged with the plugin's name and the server goes on.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/logs.h"
#include "host/izalvo.h"
#include "host/request.h"

namespace zalvo::server {

class PluginLoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct LoadedPlugin {
    std::string name;  // the library's file name without ".so"
    std::string path;
    std::string progId;
    std::shared_ptr<IZalvo> object;
};

class PluginHost {
  public:
    explicit PluginHost(Logs& logs) : logs_(logs) {}

    // dlopen (RTLD_NOW | RTLD_LOCAL), the entry point, then an object by its ProgID as
    // IZalvo. `origin` says where the path came from, for the message of PluginLoadError.
    void load(const std::string& path, const std::string& origin);

    const std::vector<LoadedPlugin>& plugins() const { return plugins_; }
    bool empty() const { return plugins_.empty(); }

    // NewReq of every plugin in load order; the folder of the last plugin that changed
    // ActualPath ("" for none).
    std::string newRequest(Request& request);
    void goOnline();
    void goOffline();
    void shutDown();
    // Drops every object; the libraries stay loaded until the process ends, since objects
    // they made (windows, timers) may still be referenced by the toolkit.
    void release();

    // The name of a loaded plugin's object, or "plugin" for an object not loaded here.
    std::string nameOf(const IZalvo* object) const;

    // Runs `call`, logging what it throws as an error line naming the plugin and operation.
    bool guarded(const std::string& plugin, const char* operation,
                 const std::function<void()>& call);
    // One operation without arguments for every plugin in load order, each guarded.
    void callEach(const char* operation, void (IZalvo::*call)());

  private:
    Logs& logs_;
    std::vector<LoadedPlugin> plugins_;
};

}  // namespace zalvo::server
