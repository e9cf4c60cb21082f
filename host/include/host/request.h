#pragma once
// The request record the host hands to each plugin's NewReq.

#include <cstdint>
#include <string>

#include "host/izalvo.h"

namespace zalvo {

struct Request {
    std::string Resource;  // "\" separated, leading "\"; "\" alone is the site's root
    std::string Source;    // the client's address
    std::string siteName;
    std::string ActualPath;  // local path the resource maps to
    int16_t ReqType = 0;
    Bytes tByte;
    int32_t Status = 0;

    void passTo(IZalvo& plugin) {
        plugin.NewReq(Resource, Source, siteName, ActualPath, ReqType, tByte, Status);
    }
};

}  // namespace zalvo
