// Registers both creatable classes by their class identifiers when the library is
// loaded, so any program linking libbrisel can create them through the registry.

#include "brisel/node_reader.h"
#include "brisel/settings.h"
#include "platform/registry.h"

namespace brisel {
namespace {

struct Registrar {
    Registrar() {
        auto& registry = platform::Registry::instance();
        registry.registerClass("", CLSID_cNodeReader.text(), [] { return newNodeReader(); });
        registry.registerClass("", CLSID_cSettings.text(), [] { return newSettings(); });
    }
};

const Registrar registrar;

}  // namespace
}  // namespace brisel
