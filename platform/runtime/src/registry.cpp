#include "platform/registry.h"

#include <map>
#include <mutex>

#include "platform/text.h"

namespace platform {

struct Registry::Impl {
    mutable std::mutex mutex;
    struct Entry {
        std::string progId;
        std::string clsid;
        Factory factory;
        // Upper-cased once here, so that a lookup upper-cases only the name it is given.
        std::string progIdKey = toUpper(progId);
        std::string clsidKey = toUpper(clsid);
    };
    std::vector<Entry> entries;

    const Entry* find(std::string_view name) const {
        std::string key = toUpper(name);
        for (const auto& e : entries) {
            if ((!e.progId.empty() && e.progIdKey == key) ||
                (!e.clsid.empty() && e.clsidKey == key)) {
                return &e;
            }
        }
        return nullptr;
    }
};

Registry& Registry::instance() {
    static Registry registry;
    return registry;
}

Registry::Impl& Registry::impl() const {
    static Impl impl;
    return impl;
}

void Registry::registerClass(std::string_view progId, std::string_view clsid, Factory factory) {
    auto& r = impl();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.entries, [&](const Impl::Entry& e) {
        return (!progId.empty() && equalsIgnoreCase(e.progId, progId)) ||
               (!clsid.empty() && equalsIgnoreCase(e.clsid, clsid));
    });
    r.entries.push_back({std::string(progId), std::string(clsid), std::move(factory)});
}

void Registry::unregisterClass(std::string_view progIdOrClsid) {
    auto& r = impl();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.entries, [&](const Impl::Entry& e) {
        return equalsIgnoreCase(e.progId, progIdOrClsid) ||
               equalsIgnoreCase(e.clsid, progIdOrClsid);
    });
}

bool Registry::isRegistered(std::string_view progIdOrClsid) const {
    auto& r = impl();
    std::lock_guard lock(r.mutex);
    return r.find(progIdOrClsid) != nullptr;
}

std::shared_ptr<Object> Registry::create(std::string_view progIdOrClsid) const {
    Factory factory;
    {
        auto& r = impl();
        std::lock_guard lock(r.mutex);
        const auto* entry = r.find(progIdOrClsid);
        if (entry) {
            factory = entry->factory;
        }
    }
    // The factory runs outside the lock: a constructor may create other objects.
    std::shared_ptr<Object> object = factory ? factory() : nullptr;
    if (!object) {
        throw Error(err::CannotCreateObject, std::string(progIdOrClsid));
    }
    return object;
}

}  // namespace platform
