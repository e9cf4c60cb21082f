#include "host/plugin/plugin_base.h"

namespace zalvo::plugin {

std::shared_ptr<platform::Object> PluginBase::queryInterface(const platform::Guid& iid) {
    return iid == IID_IZalvo ? shared_from_this() : nullptr;
}

}  // namespace zalvo::plugin
