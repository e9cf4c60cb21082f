#pragma once
// The entry point of a plugin library. One line at namespace scope in one of the plugin's
// source files,
//
//     ZALVO_PLUGIN(morvit::cCallBack, "Morvit.cCallBack")
//
// exports the one function the host looks up after loading the library: it registers the
// class under its ProgID (and a class identifier, when a third argument gives one) and
// returns the ProgID. The class is an IZalvo (usually a PluginBase) made by its default
// constructor, once for every object the host creates.

#include <memory>
#include <type_traits>

#include "host/izalvo.h"
#include "platform/registry.h"

namespace zalvo::plugin {

// Registers `Class` under `progId` and `clsid` (either may be empty) and returns `progId`,
// which must outlive the library (a string literal).
template <class Class>
const char* registerPlugin(const char* progId, const char* clsid = "") {
    static_assert(std::is_base_of_v<IZalvo, Class>, "a plugin's class implements IZalvo");
    static_assert(std::is_default_constructible_v<Class>, "the host creates it without arguments");
    platform::Registry::instance().registerClass(progId, clsid, [] {
        return std::static_pointer_cast<platform::Object>(std::make_shared<Class>());
    });
    return progId;
}

}  // namespace zalvo::plugin

// The name matches platform::kPluginEntryPoint, the name the host looks up.
#define ZALVO_PLUGIN(Class, ...)                                                          \
    extern "C" __attribute__((visibility("default"))) const char* zalvoRegisterPlugin() { \
        return ::zalvo::plugin::registerPlugin<Class>(__VA_ARGS__);                       \
    }
