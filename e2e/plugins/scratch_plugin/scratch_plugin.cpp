// A plugin made from the kit alone: it answers \hello, says when it goes online, and leaves a
// file in its own folder when it shuts down.
#include "host/plugin/entry.h"
#include "host/plugin/host_services.h"
#include "host/plugin/own_folder.h"
#include "host/plugin/plugin_base.h"
#include "platform/files.h"

namespace {

zalvo::plugin::HostServices host("Scratch");

class Scratch : public zalvo::plugin::PluginBase {
  public:
    Scratch() { host.connect(); }
    void GoOnline() override { host.logEvent("Scratch is online"); }
    void ShutDown() override {
        platform::writeFileAtomic(zalvo::plugin::ownFile("bye.txt"), "bye");
    }
    void NewReq(std::string& Resource, std::string&, std::string&, std::string&, int16_t& ReqType,
                zalvo::Bytes& tByte, int32_t& Status) override {
        host.trap([&] {
            if (Resource == "\\fail") {
                throw platform::Error(platform::err::FileNotFound, "NewReq");
            }
            if (Resource == "\\hello") {
                std::string page = "<p>hello from the kit</p>";
                tByte.assign(page.begin(), page.end());
                ReqType = zalvo::kReqTypeHtml;
                Status = zalvo::kStatusAnswered;
            }
        });
    }
};

}  // namespace

ZALVO_PLUGIN(Scratch, "Scratch.cCallBack")
