#include "core/mime_types.h"

#include <sstream>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

// Used where /etc/mime.types is missing or lacks an entry.
constexpr const char* kBuiltIn = R"(
text/html htm html
text/css css
text/javascript js mjs
text/plain txt text log
text/csv csv
text/xml xml
application/json json
application/pdf pdf
application/zip zip
application/gzip gz
application/wasm wasm
application/octet-stream bin
image/png png
image/jpeg jpg jpeg
image/gif gif
image/svg+xml svg
image/webp webp
image/vnd.microsoft.icon ico
audio/mpeg mp3
video/mp4 mp4
font/woff woff
font/woff2 woff2
)";

}  // namespace

MimeTypes::MimeTypes(const std::string& file) {
    addMimeTypesText(kBuiltIn);
    if (!file.empty() && platform::fileExists(file)) {
        try {
            addMimeTypesText(platform::readFile(file));
        } catch (const platform::Error&) {
            // The built-in table stands alone.
        }
    }
}

const MimeTypes& MimeTypes::instance() {
    static const MimeTypes table;
    return table;
}

void MimeTypes::addMimeTypesText(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::string type;
        std::string extension;
        if (!(words >> type)) {
            continue;
        }
        while (words >> extension) {
            byExtension_[platform::toLower(extension)] = type;
        }
    }
}

std::string MimeTypes::forName(std::string_view name) const {
    size_t slash = name.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < base.size()) {
        auto it = byExtension_.find(platform::toLower(base.substr(dot + 1)));
        if (it != byExtension_.end()) {
            return it->second;
        }
    }
    return "application/octet-stream";
}

}  // namespace zalvo::server
