#pragma once
// cCallback: Tovrek's public class, the object the host creates and calls through IZalvo.

#include "host/plugin/plugin_base.h"

namespace tovrek {

class cCallback : public zalvo::plugin::PluginBase {
  public:
    // Connects to the host, loads Tovrek.xml and loads the window hidden. A failure passes to
    // the host: the object cannot be created.
    cCallback();

    // Protects the site's root, then maps the folders; a failure passes to the host.
    void GoOnline() override;
    // Unprotects the site's root, then removes the folders' mappings; a failure passes on.
    void GoOffline() override;
    // Answers the site's root and top-level names and counts hits; every error is logged,
    // none passed on.
    void NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte,
                int32_t& Status) override;
    // Writes Tovrek.xml; a failure passes to the host.
    void ShutDown() override;
    // Shows the window modally; a failure passes to the host.
    void ShowOptions() override;
};

}  // namespace tovrek
