#include "c_callback.h"

#include "frm_settings.h"
#include "mod_main.h"
#include "platform/registry.h"

namespace morvit {

cCallBack::cCallBack() {
    modMain::connectHost();
    try {
        modMain::Load(nodeReader());
    } catch (const platform::Error& e) {
        modMain::logError(e);
    }
}

std::shared_ptr<platform::Object> cCallBack::queryInterface(const platform::Guid& iid) {
    return iid == zalvo::IID_IZalvo ? shared_from_this() : nullptr;
}

void cCallBack::GoOnline() {}

void cCallBack::GoOffline() {}

void cCallBack::NewReq(std::string& Resource, std::string& /*Source*/, std::string& /*siteName*/,
                       std::string& ActualPath, int16_t& /*ReqType*/, zalvo::Bytes& /*tByte*/,
                       int32_t& /*Status*/) {
    try {
        modMain::Rewrite(Resource, ActualPath);
    } catch (const platform::Error& e) {
        modMain::logError(e);
    }
}

void cCallBack::ShutDown() {
    modMain::Save(nodeReader());
}

void cCallBack::ShowOptions() {
    showSettingsWindow();
}

void cCallBack::requestReply(std::string& /*Identifier*/, bool& /*bComplete*/,
                             zalvo::Bytes& /*Data*/, std::string& /*Header*/) {}

brisel::INodeReader& cCallBack::nodeReader() {
    if (!reader_) {
        reader_ = platform::Registry::instance().createAs<brisel::INodeReader>(
            brisel::CLSID_cNodeReader.text(), brisel::IID_cNodeReader_3);
    }
    return *reader_;
}

}  // namespace morvit
