// The entry point the host calls after loading Tarrow.so: registers cCallBack.

#include <memory>

#include "c_callback.h"
#include "platform/registry.h"

extern "C" __attribute__((visibility("default"))) const char* zalvoRegisterPlugin() {
    platform::Registry::instance().registerClass(
        tarrow::kProgId, "", [] { return std::make_shared<tarrow::cCallBack>(); });
    return tarrow::kProgId;
}
