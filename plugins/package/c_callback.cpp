#include "c_callback.h"

#include "host/plugin/entry.h"
#include "mod_main.h"

ZALVO_PLUGIN(plix::cCallback, "PLIX.cCallback")

namespace plix {

cCallback::cCallback() : host_(modMain::host) {
    host_.connect();
}

void cCallback::NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                       std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte,
                       int32_t& Status) {
    modMain::UseHost use(host_);
    modMain::NewReq(Resource, Source, siteName, ActualPath, ReqType, tByte, Status);
}

void cCallback::ShutDown() {
    host_.release();
}

}  // namespace plix
