#pragma once
// The texts of the generated pages: the welcome page's folder lines and the escaping they
// need. Pure functions; GeneratePages (modMain) reads the templates and writes the pages.

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace tovrek {

struct VirtualFolder;

// The escaping of page texts and link targets (platform/text.h).
using platform::htmlEscape;
using platform::percentEncode;

// The welcome page's line for one folder: its icon and a link into it, the name as link text
// and, percent-encoded, as link target; ends in CR LF.
std::string folderLine(const std::string& name);
// The lines of folders 1 to the upper bound of `folders` (slot 0 holds none), in order.
std::string folderList(const std::vector<VirtualFolder>& folders);

}  // namespace tovrek
