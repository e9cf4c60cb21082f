#pragma once
// The server's control window: sites, plugins with their Options buttons, online/offline,
// the event log.

#include "core/server_control.h"

namespace zalvo::gui {

// Shows the control window for the running server and returns at once; the window lives
// until it is closed. Closing it calls control.requestStop(). Main thread only, with a
// QApplication running.
void openControlWindow(ServerControl& control);

}  // namespace zalvo::gui
