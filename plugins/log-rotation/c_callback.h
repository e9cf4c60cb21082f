#pragma once
// cCallBack: Tarrow's public class, the object the host creates and calls through IZalvo.
// Requests and replies are not its business: NewReq and requestReply do nothing.

#include "host/plugin/plugin_base.h"

namespace tarrow {

class cCallBack : public zalvo::plugin::PluginBase {
  public:
    // Connects to the host and loads Tarrow.xml; nothing is reported.
    cCallBack();
    // The last one to go discards the settings window and its timer.
    ~cCallBack() override;
    cCallBack(const cCallBack&) = delete;
    cCallBack& operator=(const cCallBack&) = delete;

    // Start and stop the schedule check; errors are logged, none passed on.
    void GoOnline() override;
    void GoOffline() override;
    // Writes Tarrow.xml; an error is logged, none passed on.
    void ShutDown() override;
    // Shows the settings window modally; every error is ignored.
    void ShowOptions() override;
};

}  // namespace tarrow
