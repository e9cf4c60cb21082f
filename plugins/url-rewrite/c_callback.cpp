#include "c_callback.h"

#include "frm_settings.h"
#include "host/plugin/entry.h"
#include "mod_main.h"

ZALVO_PLUGIN(morvit::cCallBack, "Morvit.cCallBack")

namespace morvit {

cCallBack::cCallBack() {
    modMain::host.connect();
    modMain::host.trap([this] { modMain::Load(nodeReader()); });
}

void cCallBack::NewReq(std::string& Resource, std::string& /*Source*/, std::string& /*siteName*/,
                       std::string& ActualPath, int16_t& /*ReqType*/, zalvo::Bytes& /*tByte*/,
                       int32_t& /*Status*/) {
    modMain::host.trap([&] { modMain::Rewrite(Resource, ActualPath); });
}

void cCallBack::ShutDown() {
    modMain::Save(nodeReader());
}

void cCallBack::ShowOptions() {
    showSettingsWindow();
}

brisel::INodeReader& cCallBack::nodeReader() {
    if (!reader_) {
        reader_ = brisel::newNodeReader();
    }
    return *reader_;
}

}  // namespace morvit
