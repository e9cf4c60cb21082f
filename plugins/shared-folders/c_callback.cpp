#include "c_callback.h"

#include "frm_main.h"
#include "host/plugin/entry.h"
#include "mod_main.h"

ZALVO_PLUGIN(tovrek::cCallback, "Tovrek.cCallback")

namespace tovrek {

cCallback::cCallback() {
    modMain::loadForm = []() -> MainForm& { return loadMainForm(); };
    modMain::connectHost();
}

void cCallback::GoOnline() {
    modMain::GoOnline();
}

void cCallback::GoOffline() {
    modMain::GoOffline();
}

void cCallback::NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                       std::string& ActualPath, int16_t& /*ReqType*/, zalvo::Bytes& /*tByte*/,
                       int32_t& Status) {
    modMain::host.trap([&] { modMain::NewReq(Resource, Source, siteName, ActualPath, Status); });
}

void cCallback::ShutDown() {
    modMain::SaveConfig();
}

void cCallback::ShowOptions() {
    showMainForm();
}

}  // namespace tovrek
