#pragma once
// cCallBack: Tarrow's public class, the object the host creates and calls through IZalvo.
// Each object holds its own state (modMain), its check timer and its settings window.
// Requests and replies are not its business: NewReq and requestReply do nothing.

#include "check_timer.h"
#include "frm_settings.h"
#include "host/plugin/plugin_base.h"
#include "mod_main.h"

namespace tarrow {

class cCallBack : public zalvo::plugin::PluginBase {
  public:
    // Connects to the host and loads Tarrow.xml; nothing is reported.
    cCallBack();
    cCallBack(const cCallBack&) = delete;
    cCallBack& operator=(const cCallBack&) = delete;

    // Start and stop the schedule check; errors are logged, none passed on.
    void GoOnline() override;
    void GoOffline() override;
    // Writes Tarrow.xml; an error is logged, none passed on.
    void ShutDown() override;
    // Shows the settings window modally on a copy of the settings; every error is ignored.
    void ShowOptions() override;

    // What each tick of TimCheck does: the schedule check.
    void TimCheck_Timer();

  private:
    modMain modMain_;
    CheckTimer TimCheck;
    platform::ui::OwnedModalWindow<frmSettings> window_;
};

}  // namespace tarrow
