#include "c_callback.h"

#include "host/plugin/entry.h"

ZALVO_PLUGIN(plix::cCallback, "PLIX.cCallback")

namespace plix {

cCallback::cCallback() {
    modMain_.host.connect();
}

void cCallback::handleRequest(zalvo::plugin::Request& request) {
    modMain_.NewReq(request.Resource, request.Source, request.siteName, request.ActualPath,
                    request.ReqType, request.tByte, request.Status);
}

void cCallback::ShutDown() {
    modMain_.releaseHost();
}

}  // namespace plix
