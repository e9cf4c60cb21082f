#include "c_callback.h"

#include <QCoreApplication>
#include <QThread>

#include "frm_main.h"
#include "host/plugin/entry.h"
#include "platform/ui/form.h"

ZALVO_PLUGIN(tovrek::cCallback, "Tovrek.cCallback")

namespace tovrek {

void cCallback::WindowDeleter::operator()(frmMain* window) const {
    // A window belongs to the thread of the application; a plugin released elsewhere leaves
    // its deletion to that thread.
    if (QThread::currentThread() == window->thread()) {
        delete window;
    } else {
        window->deleteLater();
    }
}

cCallback::cCallback() {
    module_.loadForm = [this]() -> MainForm& { return window(); };
    module_.connectHost();
}

cCallback::~cCallback() = default;

frmMain& cCallback::window() {
    if (!window_) {
        platform::ui::requireWindows("frmMain");
        window_.reset(new frmMain(module_));
    }
    return *window_;
}

void cCallback::GoOnline() {
    module_.GoOnline();
}

void cCallback::GoOffline() {
    module_.GoOffline();
}

void cCallback::NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                       std::string& ActualPath, int16_t& /*ReqType*/, zalvo::Bytes& /*tByte*/,
                       int32_t& Status) {
    module_.host.trap([&] { module_.NewReq(Resource, Source, siteName, ActualPath, Status); });
}

void cCallback::ShutDown() {
    module_.SaveConfig();
}

void cCallback::ShowOptions() {
    window().showOptions(module_.config(), module_.sites);
}

}  // namespace tovrek
