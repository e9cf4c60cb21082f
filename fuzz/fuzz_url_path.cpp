// libFuzzer target: the server's request-path decoding on any bytes. A path it accepts must
// give a resource that cannot leave the site: a leading "\", no NUL, no empty, "." or ".."
// segment, valid UTF-8, and a local path inside the root (or the virtual folder) it maps
// to; encoding the resource back and decoding it again gives the same resource.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/resource.h"

namespace {

void fail(const char* what, std::string_view input, const std::string& resource) {
    std::fprintf(stderr, "%s\ninput:    %.*s\nresource: %s\n", what, static_cast<int>(input.size()),
                 input.data(), resource.c_str());
    std::abort();
}

bool validUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t length = byte < 0x80           ? 1
                        : (byte >> 5) == 0x6  ? 2
                        : (byte >> 4) == 0xE  ? 3
                        : (byte >> 3) == 0x1E ? 4
                                              : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto resource = zalvo::server::resourceFromUrlPath(input);
    if (!resource)
        return 0;
    const std::string& r = *resource;
    if (r.empty() || r[0] != '\\')
        fail("resource without a leading \\", input, r);
    if (r.find('\0') != std::string::npos)
        fail("NUL in a resource", input, r);
    if (!validUtf8(r))
        fail("invalid UTF-8 in a resource", input, r);
    for (const auto& segment : zalvo::server::resourceSegments(r)) {
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('/') != std::string::npos) {
            fail("a segment that can leave the folder", input, r);
        }
    }
    zalvo::server::SiteMap site("/srv/root");
    site.addVirtualFolder("virtual", "/srv/virtual");
    std::string path = site.actualPath(r);
    if (path.rfind("/srv/root", 0) != 0 && path.rfind("/srv/virtual", 0) != 0) {
        fail("a local path outside the root and the virtual folder", input, path);
    }
    if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) {
        fail("a dot segment in the local path", input, path);
    }
    auto again = zalvo::server::resourceFromUrlPath(zalvo::server::resourceToUrlPath(r));
    if (!again || *again != r)
        fail("encoding and decoding change the resource", input, r);
    return 0;
}
