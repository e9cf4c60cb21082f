#pragma once
// The private runtime folder that the window toolkit wants in XDG_RUNTIME_DIR. A login session
// sets one; a service, ssh or a container often has none, and the toolkit then complains at
// every start. Programs call this before they make their application object.

#include <string>

namespace platform {

// Leaves a non-empty XDG_RUNTIME_DIR as it is. Otherwise makes the folder
// ${TMPDIR:-/tmp}/zalvo-runtime-UID (mode 0700, owned by this user; an existing one is
// taken only when it is a real folder of this user, and its mode is then set to 0700), or,
// when something else holds that name, a new folder with a random name beside it; sets
// XDG_RUNTIME_DIR to it and returns it. Returns "" (and sets nothing) when no folder can be
// made.
std::string ensureRuntimeFolder();

}  // namespace platform
