#pragma once
// The server's configuration: Zalvo.xml in the home folder.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zalvo::server {

struct SiteConfig {
    std::string name;
    std::string bind = "127.0.0.1";
    uint16_t port = 0;        // 0: a free port
    std::string root;         // absolute, no trailing "/"
    bool listing = true;      // folder listings where no default document exists
    std::string certificate;  // absolute path, or empty for plain HTTP
    std::string key;
    // Folders (resources, "\" form with a trailing "\") where logged-in uploads are taken,
    // and how many bytes one upload request may bring.
    std::vector<std::string> uploadFolders;
    uint64_t uploadLimit = 512ull * 1024 * 1024;
    bool tls() const { return !certificate.empty(); }
};

// How many connections each site takes and how long a client may take over a request head.
struct ConnectionLimits {
    unsigned maxConnections = 16384;
    unsigned maxPerAddress = 2048;
    unsigned headSeconds = 10;  // a whole request head, from the connection or the last answer
    unsigned idleSeconds = 30;  // no progress while an answer is sent
    // The longest request head taken, in bytes; a longer one is refused with 431. Each
    // connection holds this much and a little more for the answer's head: room for the heads
    // of a browser that keeps cookies for the address, well below the library's own 32 KiB.
    unsigned headBytes = 8192;
};

// What the server's own folder answers may take at once, over all sites.
struct FolderLimits {
    unsigned zipStreams = 8;      // folders being sent as zip archives
    size_t zipEntries = 100000;   // files and folders in one archive
    unsigned uploads = 16;        // upload requests being received
    unsigned uploadFiles = 1000;  // files in one upload request
};
// How password-hash checks share the machine: a few at once on threads of their own, a few
// logins waiting briefly for one, the rest answered 429 at once.
struct LoginCheckLimits {
    unsigned checks = 2;   // hash checks under way at once
    unsigned waiting = 4;  // logins that may wait for a free check
    unsigned waitMs = 50;  // how long one of them waits before it is answered 429
};

// Sites one run of the server can have had: a reload may add sites, and the number of a site
// taken out is not given to another.
inline constexpr size_t kMaxSites = 1024;

struct PluginConfig {
    std::string path;    // absolute
    std::string origin;  // "Plugin 2" — where it came from, for messages
};

struct ServerConfig {
    std::string home;       // absolute
    std::string file;       // the configuration file read
    std::string logFolder;  // absolute, no trailing "/"
    std::vector<SiteConfig> sites;
    std::vector<PluginConfig> plugins;
    ConnectionLimits limits;
    FolderLimits folders;
    LoginCheckLimits loginChecks;
    // Bytes of small files kept in memory to be served again (0: none is kept).
    unsigned keptFilesSize = 4 * 1024 * 1024;
    bool combinedLog = false;  // also write Access.log, in the Combined Log Format
};

// A configuration that cannot be used; what() says what is wrong, quoting the value and
// where it came from.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads and checks home/Zalvo.xml.
ServerConfig loadConfig(const std::string& home);

// Checks the text of a configuration file; relative paths are taken from `home`. `file`
// names the file in messages.
ServerConfig parseConfig(const std::string& text, const std::string& home, const std::string& file);

// True for 127.0.0.0/8 and ::1, where only this computer can connect.
bool isLoopbackAddress(const std::string& address);
// True when `address` is an IPv6 literal.
bool isIpv6Address(const std::string& address);

}  // namespace zalvo::server
