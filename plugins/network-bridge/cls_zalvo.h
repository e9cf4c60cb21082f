#pragma once
// clsZalvo: Selvane's public class, the object the host creates and calls through IZalvo. It
// makes the KVX node when it is constructed, and relays the host's replies to submitted
// requests back to the nodes that asked. No error is trapped: each passes to the host.

#include "host/plugin/plugin_base.h"
#include "mod_main.h"

namespace selvane {

inline constexpr const char* kProgId = "Selvane.clsZalvo";

class clsZalvo : public zalvo::plugin::PluginBase {
  public:
    // The KVX objects and the host services object; a failure leaves the host without a
    // plugin object.
    clsZalvo();
    ~clsZalvo() override;

    // Configures the node, adds the sites and listens; logs whether it listens.
    void GoOnline() override;
    // Disconnects the node and logs the result.
    void GoOffline() override;
    // Disconnects (result ignored) and closes the node.
    void ShutDown() override;
    // One piece of the host's answer to a request Selvane submitted, sent to its node.
    void requestReply(std::string& Identifier, bool& bComplete, zalvo::Bytes& Data,
                      std::string& Header) override;

  private:
    // The bridge's state: this object's node, its pending requests and its host services.
    modMain modMain_;
};

}  // namespace selvane
