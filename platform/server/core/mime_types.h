#pragma once
// Content types by file name extension: /etc/mime.types where present, over a built-in table.

#include <string>
#include <string_view>
#include <unordered_map>

namespace zalvo::server {

class MimeTypes {
  public:
    // The built-in table, then the entries of `file` (when it can be read) over it.
    explicit MimeTypes(const std::string& file = "/etc/mime.types");
    // The shared table, loaded once.
    static const MimeTypes& instance();

    // The type of a file name or path by its extension (ignoring case);
    // "application/octet-stream" when unknown.
    std::string forName(std::string_view name) const;

    // Reads lines "type ext1 ext2 ..." ("#" starts a comment) over the table.
    void addMimeTypesText(std::string_view text);

  private:
    std::unordered_map<std::string, std::string> byExtension_;
};

}  // namespace zalvo::server
