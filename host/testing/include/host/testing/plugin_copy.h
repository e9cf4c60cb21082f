#pragma once
// PluginCopy: a scratch installation of one plugin, loaded the way the server loads it.
//
// The build tree's folder plugins/<name>/ (the library and its data files) is copied into
// <scratch>/plugins/<name>/ next to a link <scratch>/lib to the build tree's libraries, so
// the library's $ORIGIN-relative search path holds. The copy is then opened with dlopen, its
// entry point registers its class, and create() makes objects by the ProgID it returned.
//
// A plugin keeps its settings file beside its library, so tests work on the copy and never
// touch the build tree. Every copy is a separate module with state of its own, even for the
// same plugin; the library stays loaded until the process ends (objects and registered
// factories may outlive the copy object), while the scratch folder is removed when the
// PluginCopy is destroyed.

#include <memory>
#include <string>

#include "host/izalvo.h"
#include "platform/testing.h"

namespace zalvo::testing {

class PluginCopy {
  public:
    // `buildDir`: the build tree (holding lib/ and plugins/); `name`: the plugin's name.
    // Throws std::runtime_error when the copy cannot be made or loaded.
    PluginCopy(const std::string& buildDir, const std::string& name);
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    // The copy's own folder, where it keeps its data files.
    const std::string& folder() const { return folder_; }
    // The ProgID the entry point returned.
    const std::string& progId() const { return progId_; }
    // A new object by that ProgID, through the registry, as IZalvo.
    std::shared_ptr<IZalvo> create() const;

  private:
    platform::testing::ScratchFolder scratch_;
    std::string folder_;
    std::string progId_;
    void* handle_ = nullptr;
};

}  // namespace zalvo::testing
