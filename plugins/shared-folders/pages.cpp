#include "pages.h"

#include "config.h"

namespace tovrek {

std::string folderLine(const std::string& name) {
    // The icon's address is answered by NewReq; the link target is the folder's mapping, so
    // the browser asks for "\" + name + "\" and the host serves the folder.
    return "<img src=\"$tovrek_folder$\" width=\"16\" height=\"16\"> <a href=\"" +
           htmlEscape(percentEncode(name)) + "/\">" + htmlEscape(name) + "</a><br>\r\n";
}

std::string folderList(const std::vector<VirtualFolder>& folders) {
    std::string list;
    for (size_t i = 1; i < folders.size(); ++i) {
        list += folderLine(folders[i].Name);
    }
    return list;
}

}  // namespace tovrek
