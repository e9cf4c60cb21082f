#include "c_callback.h"

#include <QTimer>

#include "frm_settings.h"
#include "mod_main.h"

namespace tarrow {

namespace {

// cCallBack objects alive in this library.
int instances = 0;

// Runs an operation, logging its error with `label`.
template <class F>
void trapped(const char* label, F&& body) {
    try {
        body();
    } catch (const platform::Error& e) {
        modMain::logError(e, label);
    }
}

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

std::shared_ptr<platform::Object> cCallBack::queryInterface(const platform::Guid& iid) {
    return iid == zalvo::IID_IZalvo ? shared_from_this() : nullptr;
}

void cCallBack::GoOnline() {
    trapped(" [IZalvo_GoOnline]", [] {
        QTimer& timer = *settingsWindow().TimCheck;
        if (!timer.isActive()) {
            timer.start();
        }
    });
}

void cCallBack::GoOffline() {
    trapped(" [IZalvo_GoOffline]", [] { settingsWindow().TimCheck->stop(); });
}

void cCallBack::NewReq(std::string& /*Resource*/, std::string& /*Source*/,
                       std::string& /*siteName*/, std::string& /*ActualPath*/, int16_t& /*ReqType*/,
                       zalvo::Bytes& /*tByte*/, int32_t& /*Status*/) {}

void cCallBack::ShutDown() {
    trapped(" [IZalvo_ShutDown]", [] { modMain::WriteSettings(); });
}

void cCallBack::ShowOptions() {
    try {
        showSettingsWindow();
    } catch (const platform::Error&) {
    }
}

void cCallBack::requestReply(std::string& /*Identifier*/, bool& /*bComplete*/,
                             zalvo::Bytes& /*Data*/, std::string& /*Header*/) {}

}  // namespace tarrow
