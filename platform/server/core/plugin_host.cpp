#include "core/plugin_host.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace zalvo::server {

void PluginHost::load(const std::string& path, const std::string& origin) {
    std::string where = origin + " \"" + path + "\"";
    if (!platform::fileExists(path)) {
        throw PluginLoadError(where + ": no such file");
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw PluginLoadError(where + ": cannot be loaded: " + (why ? why : "unknown error"));
    }
    auto entry =
        reinterpret_cast<platform::PluginEntryPoint>(::dlsym(handle, platform::kPluginEntryPoint));
    if (!entry) {
        throw PluginLoadError(where + ": has no entry point " +
                              std::string(platform::kPluginEntryPoint));
    }
    LoadedPlugin plugin;
    plugin.path = path;
    plugin.name = std::filesystem::path(path).stem().string();
    try {
        const char* progId = entry();
        if (!progId || !*progId) {
            throw PluginLoadError(where + ": its entry point registered no class");
        }
        plugin.progId = progId;
        plugin.object = platform::Registry::instance().createAs<IZalvo>(plugin.progId, IID_IZalvo);
    } catch (const PluginLoadError&) {
        throw;
    } catch (const platform::Error& e) {
        throw PluginLoadError(where + ": cannot be created: Error " + std::to_string(e.number()) +
                              ": " + e.description());
    } catch (const std::exception& e) {
        throw PluginLoadError(where + ": cannot be created: " + e.what());
    } catch (...) {
        throw PluginLoadError(where + ": cannot be created");
    }
    plugins_.push_back(std::move(plugin));
}

bool PluginHost::guarded(const std::string& plugin, const char* operation,
                         const std::function<void()>& call) {
    std::string problem;
    try {
        call();
        return true;
    } catch (const platform::Error& e) {
        problem = "Error " + std::to_string(e.number()) + ": " + e.description();
    } catch (const std::exception& e) {
        problem = e.what();
    } catch (...) {
        problem = "an unknown exception";
    }
    logs_.event(plugin + ": " + operation + " failed: " + problem, true);
    return false;
}

std::string PluginHost::newRequest(Request& request) {
    std::string folder;
    for (auto& p : plugins_) {
        if (!p.object) {
            continue;
        }
        std::string before = request.ActualPath;
        guarded(p.name, "NewReq", [&] { request.passTo(*p.object); });
        if (request.ActualPath != before) {
            folder = p.path.substr(0, p.path.rfind('/'));
        }
    }
    return folder;
}

void PluginHost::callEach(const char* operation, void (IZalvo::*call)()) {
    for (auto& p : plugins_) {
        if (p.object) {
            guarded(p.name, operation, [&] { ((*p.object).*call)(); });
        }
    }
}

void PluginHost::goOnline() {
    callEach("GoOnline", &IZalvo::GoOnline);
}

void PluginHost::goOffline() {
    callEach("GoOffline", &IZalvo::GoOffline);
}

void PluginHost::shutDown() {
    callEach("ShutDown", &IZalvo::ShutDown);
}

void PluginHost::release() {
    for (auto& p : plugins_) {
        p.object.reset();
    }
}

std::string PluginHost::nameOf(const IZalvo* object) const {
    // Compared as whole objects: the pointer may come from another base class.
    const void* whole = dynamic_cast<const void*>(object);
    for (const auto& p : plugins_) {
        if (p.object && dynamic_cast<const void*>(p.object.get()) == whole) {
            return p.name;
        }
    }
    return "plugin";
}

}  // namespace zalvo::server
