#include "c_callback.h"

#include <QTimer>

#include "frm_settings.h"
#include "host/plugin/entry.h"
#include "mod_main.h"

ZALVO_PLUGIN(tarrow::cCallBack, "Tarrow.cCallBack")

namespace tarrow {

namespace {

// cCallBack objects alive in this library.
int instances = 0;

}  // namespace

cCallBack::cCallBack() {
    ++instances;
    modMain::Load();
}

cCallBack::~cCallBack() {
    if (--instances == 0) {
        releaseSettingsWindow();
    }
}

void cCallBack::GoOnline() {
    modMain::trap("IZalvo_GoOnline", [] {
        QTimer& timer = *settingsWindow().TimCheck;
        if (!timer.isActive()) {
            timer.start();
        }
    });
}

void cCallBack::GoOffline() {
    modMain::trap("IZalvo_GoOffline", [] { settingsWindow().TimCheck->stop(); });
}

void cCallBack::ShutDown() {
    modMain::trap("IZalvo_ShutDown", [] { modMain::WriteSettings(); });
}

void cCallBack::ShowOptions() {
    try {
        showSettingsWindow();
    } catch (...) {
    }
}

}  // namespace tarrow
