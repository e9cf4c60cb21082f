// The entry point the host calls after loading PLIX.so: registers cCallback.

#include <memory>

#include "c_callback.h"
#include "platform/registry.h"

extern "C" __attribute__((visibility("default"))) const char* zalvoRegisterPlugin() {
    platform::Registry::instance().registerClass(
        plix::kProgId, "", [] { return std::make_shared<plix::cCallback>(); });
    return plix::kProgId;
}
