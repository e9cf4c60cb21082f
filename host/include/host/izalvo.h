#pragma once
// IZalvo: the interface every plugin's public class implements. Operations in slot order;
// every parameter is passed by reference. A failing operation throws platform::Error and
// the host decides what to do with it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/component.h"

namespace zalvo {

inline constexpr platform::Guid IID_IZalvo{"{856CCF8E-BE13-4631-ADBE-5BC518152CA8}"};

using Bytes = std::vector<uint8_t>;

// ReqType values a plugin sets when it answers by itself.
inline constexpr int16_t kReqTypeFile = 3;
inline constexpr int16_t kReqTypeHtml = 5;
// Status values: answered by the plugin, or "not found".
inline constexpr int32_t kStatusAnswered = 1;
inline constexpr int32_t kStatusNotFound = 2;

class IZalvo : public virtual platform::Object {
  public:
    virtual void GoOnline() = 0;
    virtual void GoOffline() = 0;
    virtual void NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                        std::string& ActualPath, int16_t& ReqType, Bytes& tByte,
                        int32_t& Status) = 0;
    virtual void ShutDown() = 0;
    virtual void ShowOptions() = 0;
    virtual void requestReply(std::string& Identifier, bool& bComplete, Bytes& Data,
                              std::string& Header) = 0;
};

}  // namespace zalvo
