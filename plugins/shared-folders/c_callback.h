#pragma once
// cCallback: Tovrek's public class, the object the host creates and calls through IZalvo. It
// holds Tovrek's state (modMain) and its window.

#include <memory>

#include "host/plugin/plugin_base.h"
#include "mod_main.h"

namespace tovrek {

class frmMain;

class cCallback : public zalvo::plugin::PluginBase {
  public:
    // Connects to the host, loads Tovrek.xml and loads the window hidden. A failure passes to
    // the host: the object cannot be created.
    cCallback();
    ~cCallback() override;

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
    // Shows the window modally on a copy of the configuration, which it hands back after
    // every change; a failure passes to the host.
    void ShowOptions() override;

  private:
    // frmMain, created hidden the first time. Without a QApplication (a host without a user
    // interface) no window can be made: error 5.
    frmMain& window();

    modMain module_;
    // Deleted with the plugin object, after nothing can call it any more.
    struct WindowDeleter {
        void operator()(frmMain* window) const;
    };
    std::unique_ptr<frmMain, WindowDeleter> window_;
};

}  // namespace tovrek
