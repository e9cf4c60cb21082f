#pragma once
// cCallback: PLIX's public class, the object the host creates and calls through IZalvo.

#include "host/izalvo.h"

namespace plix {

inline constexpr const char* kProgId = "PLIX.cCallback";

class cCallback : public zalvo::IZalvo {
  public:
    // Creates the host services object; a failure leaves the module without one.
    cCallback();

    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override;

    void GoOnline() override {}
    void GoOffline() override {}
    // Answers package paths; every error is logged, none passed on, unless logging fails.
    void NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte,
                int32_t& Status) override;
    // Releases the host services object.
    void ShutDown() override;
    void ShowOptions() override {}
    void requestReply(std::string& /*Identifier*/, bool& /*bComplete*/, zalvo::Bytes& /*Data*/,
                      std::string& /*Header*/) override {}
};

}  // namespace plix
