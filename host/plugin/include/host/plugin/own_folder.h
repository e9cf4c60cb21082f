#pragma once
// The plugin's own folder: where its library file lies, and so its settings and data files.
// The kit is linked into each plugin library, and these answer for the library they are
// linked into (a test program that links a plugin's module gets its own folder).

#include <string>
#include <string_view>

namespace zalvo::plugin {

// The folder of the plugin's library: absolute, no trailing "/".
__attribute__((visibility("hidden"))) std::string ownFolder();
// The path of the file `name` in that folder ("Morvit.xml").
__attribute__((visibility("hidden"))) std::string ownFile(std::string_view name);

}  // namespace zalvo::plugin
