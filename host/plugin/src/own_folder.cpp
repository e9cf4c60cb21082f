#include "host/plugin/own_folder.h"

#include "platform/files.h"

namespace zalvo::plugin {

std::string ownFolder() {
    // Expanded here, in the kit's code that is linked into the plugin's library.
    return PLATFORM_OWN_FOLDER();
}

std::string ownFile(std::string_view name) {
    return platform::joinPath(ownFolder(), name);
}

}  // namespace zalvo::plugin
