#include "cls_zalvo.h"

#include "host/plugin/entry.h"
#include "mod_main.h"

ZALVO_PLUGIN(selvane::clsZalvo, selvane::kProgId)

namespace selvane {

clsZalvo::clsZalvo() {
    try {
        modMain::Construct(*this);
    } catch (...) {
        // This object is not made: the module must not point at it.
        if (modMain::plugin == this) {
            modMain::plugin = nullptr;
        }
        throw;
    }
}

clsZalvo::~clsZalvo() {
    if (modMain::plugin == this) {
        modMain::plugin = nullptr;
    }
}

void clsZalvo::GoOnline() {
    modMain::GoOnline();
}

void clsZalvo::GoOffline() {
    modMain::GoOffline();
}

void clsZalvo::ShutDown() {
    modMain::ShutDown();
}

void clsZalvo::requestReply(std::string& Identifier, bool& bComplete, zalvo::Bytes& Data,
                            std::string& Header) {
    modMain::RequestReply(Identifier, bComplete, Data, Header);
}

}  // namespace selvane
