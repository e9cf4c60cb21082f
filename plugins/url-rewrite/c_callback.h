#pragma once
// cCallBack: Morvit's public class, the object the host creates and calls through IZalvo.
// Each object holds its own state (modMain) and its own settings window.

#include <memory>

#include "brisel/node_reader.h"
#include "frm_settings.h"
#include "host/plugin/plugin_base.h"
#include "mod_main.h"

namespace morvit {

class cCallBack : public zalvo::plugin::PluginBase {
  public:
    // Connects to the host and loads the table from Morvit.xml; every error is logged, none
    // is passed on.
    cCallBack();

    // NewReq: rewrites Resource and ActualPath on a match; every error is logged (trapped),
    // none passed on.
    void handleRequest(zalvo::plugin::Request& request) override;
    // Writes the table to Morvit.xml; a failure passes to the host.
    void ShutDown() override;
    // Shows the settings window modally on a copy of the table; every edit made there is
    // handed back at once. A failure passes to the host.
    void ShowOptions() override;

  private:
    // The settings reader, created on first use and kept for the object's lifetime.
    brisel::INodeReader& nodeReader();
    std::shared_ptr<brisel::INodeReader> reader_;
    modMain modMain_;
    platform::ui::OwnedModalWindow<frmSettings> window_;
};

}  // namespace morvit
