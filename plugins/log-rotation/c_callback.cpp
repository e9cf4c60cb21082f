#include "c_callback.h"

#include "host/plugin/boundary.h"
#include "host/plugin/entry.h"

ZALVO_PLUGIN(tarrow::cCallBack, "Tarrow.cCallBack")

namespace tarrow {

cCallBack::cCallBack() : TimCheck([this] { TimCheck_Timer(); }) {
    modMain_.Load();
}

void cCallBack::GoOnline() {
    modMain_.host.trap("IZalvo_GoOnline", [this] { TimCheck.start(); });
}

void cCallBack::GoOffline() {
    modMain_.host.trap("IZalvo_GoOffline", [this] { TimCheck.stop(); });
}

void cCallBack::ShutDown() {
    modMain_.host.trap("IZalvo_ShutDown", [this] { modMain_.WriteSettings(); });
}

void cCallBack::ShowOptions() {
    zalvo::plugin::swallow([this] {
        // OK hands the edits back: they apply to the next check and are written at once.
        window_.show([this] {
            return new frmSettings(modMain_.settings(), [this](const Settings& edited) {
                modMain_.applyEdits(edited);
                modMain_.WriteSettings();
            });
        });
    });
}

void cCallBack::TimCheck_Timer() {
    modMain_.CheckCycles();
}

}  // namespace tarrow
