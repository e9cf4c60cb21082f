#include "pages.h"

#include "mod_main.h"

namespace tovrek {

std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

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
