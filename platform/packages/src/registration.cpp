// Registers the reader by its class identifier when the library is loaded, so any program
// or plugin linking the library can create it through the registry.

#include "platform/packages/package_reader.h"
#include "platform/registry.h"

namespace platform::packages {
namespace {

struct Registrar {
    Registrar() {
        Registry::instance().registerClass("", CLSID_PackageReader.text(),
                                           [] { return newPackageReader(); });
    }
};

const Registrar registrar;

}  // namespace
}  // namespace platform::packages
