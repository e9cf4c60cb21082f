#pragma once
// The request record the host hands to each plugin's NewReq.

#include <cstdint>
#include <memory>
#include <string>

#include "host/body_source.h"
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
    // A body handed over through IZalvoAnswer during the pass; it stands for tByte.
    std::shared_ptr<BodySource> body;

    // Calls the plugin's NewReq with this record's fields; while it runs, inPass() on this
    // thread is this record.
    void passTo(IZalvo& plugin) {
        PassScope scope(this);
        plugin.NewReq(Resource, Source, siteName, ActualPath, ReqType, tByte, Status);
    }

    // The record whose NewReq runs on this thread, or nullptr. Each host has its own (the
    // services object that reads it lives beside the code that calls passTo).
    static Request* inPass();

  private:
    struct PassScope {
        explicit PassScope(Request* record);
        ~PassScope();
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;
        Request* outer;
    };
};

// What a host's IZalvoAnswer does: hands `body` to the record in its pass on this thread.
void answerInPass(const std::shared_ptr<BodySource>& body);

}  // namespace zalvo
