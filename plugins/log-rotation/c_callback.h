#pragma once
// cCallBack: Tarrow's public class, the object the host creates and calls through IZalvo.

#include "host/izalvo.h"

namespace tarrow {

inline constexpr const char* kProgId = "Tarrow.cCallBack";

class cCallBack : public zalvo::IZalvo {
  public:
    // Connects to the host and loads Tarrow.xml; nothing is reported.
    cCallBack();
    // The last one to go discards the settings window and its timer.
    ~cCallBack() override;
    cCallBack(const cCallBack&) = delete;
    cCallBack& operator=(const cCallBack&) = delete;

    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override;

    // Start and stop the schedule check; errors are logged, none passed on.
    void GoOnline() override;
    void GoOffline() override;
    // Reads and writes no request field.
    void NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte,
                int32_t& Status) override;
    // Writes Tarrow.xml; an error is logged, none passed on.
    void ShutDown() override;
    // Shows the settings window modally; every error is ignored.
    void ShowOptions() override;
    void requestReply(std::string& Identifier, bool& bComplete, zalvo::Bytes& Data,
                      std::string& Header) override;
};

}  // namespace tarrow
