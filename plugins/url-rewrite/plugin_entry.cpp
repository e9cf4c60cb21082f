// The entry point the host calls after loading Morvit.so: registers cCallBack.

#include <memory>

#include "c_callback.h"
#include "platform/registry.h"

extern "C" __attribute__((visibility("default"))) const char* zalvoRegisterPlugin() {
    platform::Registry::instance().registerClass(
        morvit::kProgId, "", [] { return std::make_shared<morvit::cCallBack>(); });
    return morvit::kProgId;
}
