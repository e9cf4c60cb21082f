#include "c_callback.h"

#include "frm_main.h"
#include "mod_main.h"

namespace tovrek {

cCallback::cCallback() {
    modMain::loadForm = []() -> MainForm& { return loadMainForm(); };
    modMain::connectHost();
}

std::shared_ptr<platform::Object> cCallback::queryInterface(const platform::Guid& iid) {
    return iid == zalvo::IID_IZalvo ? shared_from_this() : nullptr;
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
    modMain::NewReq(Resource, Source, siteName, ActualPath, Status);
}

void cCallback::ShutDown() {
    modMain::SaveConfig();
}

void cCallback::ShowOptions() {
    showMainForm();
}

void cCallback::requestReply(std::string& /*Identifier*/, bool& /*bComplete*/,
                             zalvo::Bytes& /*Data*/, std::string& /*Header*/) {}

}  // namespace tovrek
