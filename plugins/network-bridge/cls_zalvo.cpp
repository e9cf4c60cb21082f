#include "cls_zalvo.h"

#include "host/plugin/entry.h"

ZALVO_PLUGIN(selvane::clsZalvo, selvane::kProgId)

namespace selvane {

clsZalvo::clsZalvo() {
    modMain_.Construct(*this);
}

clsZalvo::~clsZalvo() = default;

void clsZalvo::GoOnline() {
    modMain_.GoOnline();
}

void clsZalvo::GoOffline() {
    modMain_.GoOffline();
}

void clsZalvo::ShutDown() {
    modMain_.ShutDown();
}

void clsZalvo::requestReply(std::string& Identifier, bool& bComplete, zalvo::Bytes& Data,
                            std::string& Header) {
    modMain_.RequestReply(Identifier, bComplete, Data, Header);
}

}  // namespace selvane
