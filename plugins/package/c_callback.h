#pragma once
// cCallback: PLIX's public class, the object the host creates and calls through IZalvo.
// Each object holds its own state (modMain).

#include "host/plugin/plugin_base.h"
#include "mod_main.h"

namespace plix {

class cCallback : public zalvo::plugin::PluginBase {
  public:
    // Connects to the host; a failure leaves the module without a host (nothing passes).
    cCallback();

    // NewReq: answers package paths; every error is logged (trapped), none passed on, unless
    // the error line itself fails.
    void handleRequest(zalvo::plugin::Request& request) override;
    // Releases the host services object; nothing fails.
    void ShutDown() override;

  private:
    modMain modMain_;
};

}  // namespace plix
