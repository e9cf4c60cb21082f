// A plugin made from the kit alone: it answers \hello, says when it goes online, and leaves a
// file in its own folder when it shuts down. Its state (the link to the host) is a member of
// the one class; a failure in a request is trapped, the others pass to the host.
#include "host/plugin/entry.h"
#include "host/plugin/host_services.h"
#include "host/plugin/own_folder.h"
#include "host/plugin/plugin_base.h"
#include "platform/files.h"

namespace {

class Scratch : public zalvo::plugin::PluginBase {
  public:
    Scratch() { host.connect(); }
    void GoOnline() override { host.logEvent("Scratch is online"); }
    void ShutDown() override {
        platform::writeFileAtomic(zalvo::plugin::ownFile("bye.txt"), "bye");
    }
    void handleRequest(zalvo::plugin::Request& request) override {
        host.trap([&] {
            if (request.Resource == "\\fail") {
                throw platform::Error(platform::err::FileNotFound, "NewReq");
            }
            if (request.Resource == "\\hello") {
                std::string page = "<p>hello from the kit</p>";
                request.tByte.assign(page.begin(), page.end());
                request.ReqType = zalvo::kReqTypeHtml;
                request.Status = zalvo::kStatusAnswered;
            }
        });
    }

  private:
    zalvo::plugin::HostServices host{"Scratch"};
};

}  // namespace

ZALVO_PLUGIN(Scratch, "Scratch.cCallBack")
