#include "c_callback.h"

#include "mod_main.h"

namespace plix {

cCallback::cCallback() {
    modMain::connectHost();
}

std::shared_ptr<platform::Object> cCallback::queryInterface(const platform::Guid& iid) {
    return iid == zalvo::IID_IZalvo ? shared_from_this() : nullptr;
}

void cCallback::NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                       std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte,
                       int32_t& Status) {
    modMain::NewReq(Resource, Source, siteName, ActualPath, ReqType, tByte, Status);
}

void cCallback::ShutDown() {
    modMain::releaseHost();
}

}  // namespace plix
