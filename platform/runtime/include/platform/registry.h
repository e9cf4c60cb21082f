#pragma once
// The registry of creatable classes, by ProgID and by class identifier. One registry per
// process: it lives in the runtime shared library that the server and every plugin share.
//
// A plugin is a shared library exporting the entry point
//     extern "C" const char* zalvoRegisterPlugin();
// that registers its creatable class and returns the class's ProgID.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/component.h"
#include "platform/errors.h"

namespace platform {

using Factory = std::function<std::shared_ptr<Object>()>;

class Registry {
  public:
    static Registry& instance();

    // Registers (or replaces) a class under its ProgID and class identifier; either may be
    // empty. Names compare ignoring case.
    void registerClass(std::string_view progId, std::string_view clsid, Factory factory);
    void unregisterClass(std::string_view progIdOrClsid);
    bool isRegistered(std::string_view progIdOrClsid) const;

    // Creates an object by ProgID or class identifier; error 429
    // "Component can't create object" when none is registered. An exception from the
    // factory passes through.
    std::shared_ptr<Object> create(std::string_view progIdOrClsid) const;

    template <class Interface>
    std::shared_ptr<Interface> createAs(std::string_view progIdOrClsid, const Guid& iid) const {
        auto object = queryAs<Interface>(create(progIdOrClsid), iid);
        if (!object) {
            throw Error(err::CannotCreateObject, std::string(progIdOrClsid));
        }
        return object;
    }

  private:
    Registry() = default;
    struct Impl;
    Impl& impl() const;
};

// Name of the entry point every plugin library exports.
inline constexpr const char* kPluginEntryPoint = "zalvoRegisterPlugin";
using PluginEntryPoint = const char* (*)();

}  // namespace platform
