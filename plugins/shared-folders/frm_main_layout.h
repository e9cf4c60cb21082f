#pragma once
// Where frmMain's controls stand and the order Tab visits them: the one table the window is
// built from. Pixels at 96 dpi; a control in the frame is placed within Frame1.

namespace tovrek::layout {

enum class In { Window, Frame1 };

struct Place {
    const char* name;
    In in;
    int left, top, width, height;
};

inline constexpr int kWidth = 480;
inline constexpr int kHeight = 508;

inline constexpr Place kPlaces[] = {
    // The heading band behind the picture and the two heading lines.
    {"Shape1", In::Window, 0, 0, 480, 56},         {"Image1", In::Window, 12, 12, 32, 32},
    {"Label4", In::Window, 56, 10, 400, 22},       {"Label7", In::Window, 56, 34, 400, 14},
    {"Label5", In::Window, 12, 66, 456, 28},       {"Label8", In::Window, 12, 100, 200, 14},
    {"lstFolders", In::Window, 12, 118, 372, 150}, {"cmdAdd", In::Window, 392, 118, 76, 25},
    {"cmdRemove", In::Window, 392, 150, 76, 25},   {"Frame1", In::Window, 12, 280, 456, 180},
    {"Label2", In::Frame1, 12, 26, 100, 14},       {"cboSites", In::Frame1, 120, 22, 220, 22},
    {"Label1", In::Frame1, 12, 56, 100, 14},       {"txtCompName", In::Frame1, 120, 52, 220, 22},
    {"Label9", In::Frame1, 12, 88, 430, 14},       {"Label3", In::Frame1, 12, 116, 100, 14},
    {"txtUser", In::Frame1, 120, 112, 160, 22},    {"Label6", In::Frame1, 12, 146, 100, 14},
    {"txtPass", In::Frame1, 120, 142, 160, 22},    {"Image2", In::Frame1, 300, 122, 32, 32},
    {"cmdOK", In::Window, 312, 472, 76, 25},       {"cmdCancel", In::Window, 392, 472, 76, 25},
};

// The controls a person reaches with Tab, in order.
inline constexpr const char* kTabOrder[] = {
    "lstFolders", "cmdAdd",  "cmdRemove", "cboSites",  "txtCompName",
    "txtUser",    "txtPass", "cmdOK",     "cmdCancel",
};

}  // namespace tovrek::layout
