// The entry point the host calls after loading Tovrek.so: registers cCallback.

#include <memory>

#include "c_callback.h"
#include "platform/registry.h"

extern "C" __attribute__((visibility("default"))) const char* zalvoRegisterPlugin() {
    platform::Registry::instance().registerClass(
        tovrek::kProgId, "", [] { return std::make_shared<tovrek::cCallback>(); });
    return tovrek::kProgId;
}
