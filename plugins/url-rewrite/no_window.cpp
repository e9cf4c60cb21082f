// Stands in for the settings window in builds that do not have it yet.

#include "frm_settings.h"
#include "platform/errors.h"

namespace morvit {

void showSettingsWindow() {
    throw platform::Error(platform::err::InvalidCall, "ShowOptions",
                          "The settings window is not available");
}

}  // namespace morvit
