// Registers the creatable classes when the library is loaded, by class identifier and by
// ProgID, so that any program linking the library can create them through the registry.
// KVXRemoteProc objects are made by their node only.

#include "kvx/info.h"
#include "kvx/node.h"
#include "platform/registry.h"

namespace kvx {
namespace {

struct Registrar {
    Registrar() {
        auto& registry = platform::Registry::instance();
        registry.registerClass("KVXLib.KVXNode", CLSID_KVXNode.text(), [] { return newNode(); });
        registry.registerClass("KVXLib.KVXInfo", CLSID_KVXInfo.text(), [] { return newInfo(); });
    }
};

const Registrar registrar;

}  // namespace
}  // namespace kvx
