#include "host/testing/plugin_copy.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "platform/registry.h"

namespace zalvo::testing {

namespace fs = std::filesystem;

// The scratch folder goes with the member when the constructor throws.
PluginCopy::PluginCopy(const std::string& buildDir, const std::string& name)
    : scratch_("zalvo-" + name) {
    try {
        fs::path source = fs::path(buildDir) / "plugins" / name;
        fs::path target = scratch_.path() / "plugins" / name;
        fs::create_directories(target.parent_path());
        fs::copy(source, target, fs::copy_options::recursive);
        fs::create_directory_symlink(fs::absolute(fs::path(buildDir) / "lib"),
                                     scratch_.path() / "lib");
        folder_ = target.string();

        std::string library = (target / (name + ".so")).string();
        handle_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        }
        auto entry = reinterpret_cast<platform::PluginEntryPoint>(
            ::dlsym(handle_, platform::kPluginEntryPoint));
        if (entry == nullptr) {
            throw std::runtime_error(library + " has no entry point");
        }
        const char* progId = entry();
        if (progId == nullptr || *progId == '\0') {
            throw std::runtime_error(library + " registered no class");
        }
        progId_ = progId;
    } catch (const fs::filesystem_error& e) {
        throw std::runtime_error(std::string("cannot copy the plugin: ") + e.what());
    }
}

std::shared_ptr<IZalvo> PluginCopy::create() const {
    return platform::Registry::instance().createAs<IZalvo>(progId_, IID_IZalvo);
}

}  // namespace zalvo::testing
