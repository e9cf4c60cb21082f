#pragma once
// cCallback: PLIX's public class, the object the host creates and calls through IZalvo.

#include "host/plugin/host_services.h"
#include "host/plugin/plugin_base.h"

namespace plix {

class cCallback : public zalvo::plugin::PluginBase {
  public:
    // Creates the host services object; a failure leaves the module without one.
    cCallback();

    // Answers package paths; every error is logged, none passed on, unless logging fails.
    void NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte,
                int32_t& Status) override;
    // Releases the host services object.
    void ShutDown() override;

  private:
    // The host of the thread that made this object; NewReq may run on another thread.
    zalvo::plugin::HostServices& host_;
};

}  // namespace plix
