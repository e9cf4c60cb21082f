#pragma once
// Component hosting: interfaces are abstract classes deriving virtually from Object,
// their pure virtual functions standing in the system's slot order. Objects are held
// by std::shared_ptr. An object answers queryInterface for the interface identifiers it
// implements and, where callers bind late by name, invoke().

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace platform {

// A class or interface identifier in its registry form "{XXXXXXXX-XXXX-...}".
// Compared ignoring case.
class Guid {
  public:
    constexpr explicit Guid(std::string_view text) : text_(text) {}
    std::string_view text() const { return text_; }
    bool operator==(const Guid& other) const;

  private:
    std::string_view text_;
};

class Object : public std::enable_shared_from_this<Object> {
  public:
    virtual ~Object() = default;
    // The object itself for an interface identifier it implements, nullptr otherwise.
    virtual std::shared_ptr<Object> queryInterface(const Guid& iid);
    // Late-bound call by name (names compare ignoring case). `arguments` may be changed by
    // the call (by-reference arguments). Error 438 for a name the object does not have.
    virtual Variant invoke(std::string_view name, std::vector<Variant>& arguments);
};

// queryInterface, then the C++ interface type: nullptr when the object does not answer.
template <class Interface>
std::shared_ptr<Interface> queryAs(const std::shared_ptr<Object>& object, const Guid& iid) {
    if (!object) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<Interface>(object->queryInterface(iid));
}

// Outgoing events: the event source holds the sinks that clients connect.
template <class Sink>
class Connections {
  public:
    // Returns a cookie for disconnect.
    int connect(std::shared_ptr<Sink> sink) {
        sinks_.push_back({++lastCookie_, std::move(sink)});
        return lastCookie_;
    }
    void disconnect(int cookie) {
        std::erase_if(sinks_, [cookie](const auto& entry) { return entry.first == cookie; });
    }
    // Calls f(sink) for each connected sink; a copy is taken so f may disconnect.
    template <class F>
    void forEach(F&& f) const {
        auto copy = sinks_;
        for (auto& [cookie, sink] : copy) {
            f(*sink);
        }
    }
    bool empty() const { return sinks_.empty(); }

  private:
    std::vector<std::pair<int, std::shared_ptr<Sink>>> sinks_;
    int lastCookie_ = 0;
};

}  // namespace platform
