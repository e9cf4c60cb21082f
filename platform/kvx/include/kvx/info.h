#pragma once
// KVXInfo: facts about the KVX library itself.

#include <memory>
#include <string>

#include "platform/component.h"

namespace kvx {

inline constexpr platform::Guid CLSID_KVXInfo{"{78622FDA-4B72-48C2-83AF-E9C337F2252E}"};
inline constexpr platform::Guid IID_KVXInfo{"{DA54D2B2-15D6-4F12-99B8-39C5DA20E048}"};

// The library's version, the project's own; every hello carries it.
inline constexpr const char* kVersion = ZALVO_KVX_VERSION;

class IKVXInfo : public virtual platform::Object {
  public:
    virtual std::string Version() = 0;
};

std::shared_ptr<IKVXInfo> newInfo();

}  // namespace kvx
