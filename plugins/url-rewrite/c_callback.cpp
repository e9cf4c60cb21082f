#include "c_callback.h"

#include "host/plugin/entry.h"

ZALVO_PLUGIN(morvit::cCallBack, "Morvit.cCallBack")

namespace morvit {

cCallBack::cCallBack() {
    modMain_.host.connect();
    modMain_.host.trap([this] { modMain_.Load(nodeReader()); });
}

void cCallBack::handleRequest(zalvo::plugin::Request& request) {
    modMain_.host.trap([&] { modMain_.Rewrite(request.Resource, request.ActualPath); });
}

void cCallBack::ShutDown() {
    modMain_.Save(nodeReader());
}

void cCallBack::ShowOptions() {
    window_.show([this] {
        return new frmSettings(modMain_.table(),
                               [this](const RewriteTable& edited) { modMain_.setTable(edited); });
    });
}

brisel::INodeReader& cCallBack::nodeReader() {
    if (!reader_) {
        reader_ = brisel::newNodeReader();
    }
    return *reader_;
}

}  // namespace morvit
