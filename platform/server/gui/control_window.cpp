#include "control_window.h"

#include "frm_main.h"

namespace zalvo::gui {

void openControlWindow(ServerControl& control) {
    auto* window = new frmMain(control);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

}  // namespace zalvo::gui
