#include "core/config.h"

#include <arpa/inet.h>

#include <filesystem>

#include "brisel/node_reader.h"
#include "core/resource.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

namespace fs = std::filesystem;

std::string trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string inQuotes(const std::string& value) {
    return "\"" + value + "\"";
}

std::string absoluteFrom(const std::string& home, const std::string& path) {
    fs::path p(path);
    if (p.is_relative()) {
        p = fs::path(home) / p;
    }
    std::string result = p.lexically_normal().string();
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

// Reads settings of the section under the reader's cursor; every message starts with
// where the value came from.
class SectionReader {
  public:
    SectionReader(brisel::INodeReader& reader, std::string where)
        : reader_(reader), where_(std::move(where)) {}

    std::string text(const std::string& key, const std::string& fallback = {}) {
        return trim(reader_.getSetting(key, platform::Variant(fallback)).toText());
    }
    [[noreturn]] void fail(const std::string& key, const std::string& value,
                           const std::string& problem) const {
        throw ConfigError(where_ + ", " + key + " " + inQuotes(value) + ": " + problem);
    }
    [[noreturn]] void fail(const std::string& problem) const {
        throw ConfigError(where_ + ": " + problem);
    }
    const std::string& where() const { return where_; }
    brisel::INodeReader& reader() { return reader_; }

  private:
    brisel::INodeReader& reader_;
    std::string where_;
};

bool parseTruth(SectionReader& section, const std::string& key, bool fallback) {
    std::string value = section.text(key, fallback ? "True" : "False");
    if (platform::equalsIgnoreCase(value, "True")) {
        return true;
    }
    if (platform::equalsIgnoreCase(value, "False")) {
        return false;
    }
    section.fail(key, value, "must be True or False");
}

uint16_t parsePort(SectionReader& section) {
    std::string value = section.text("Port");
    if (value.empty()) {
        section.fail("has no Port (0 takes a free port)");
    }
    if (value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(value) > 65535) {
        section.fail("Port", value, "is not a port number from 0 to 65535");
    }
    return static_cast<uint16_t>(std::stoul(value));
}

std::string existingFile(SectionReader& section, const std::string& key, const std::string& home) {
    std::string value = section.text(key);
    if (value.empty()) {
        return {};
    }
    std::string path = absoluteFrom(home, value);
    if (!platform::fileExists(path)) {
        section.fail(key, value, "no such file (" + path + ")");
    }
    return path;
}

unsigned parseCount(SectionReader& section, const std::string& key, unsigned fallback, unsigned low,
                    unsigned high) {
    std::string value = section.text(key, std::to_string(fallback));
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos || std::stoul(value) < low ||
        std::stoul(value) > high) {
        section.fail(
            key, value,
            "is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<unsigned>(std::stoul(value));
}

// Every Upload key of the section: a folder of the site ("\" or "/" separators) that takes
// uploads.
std::vector<std::string> readUploadFolders(SectionReader& section) {
    std::vector<std::string> folders;
    int16_t count = section.reader().getOccurrances("Upload");
    for (int16_t k = 1; k <= count; ++k) {
        std::string value = trim(
            section.reader().getSetting("Upload", platform::Variant(std::string()), k).toText());
        if (value.empty()) {
            continue;
        }
        std::string why;
        std::string text = platform::replaceAll(value, "/", "\\");
        if (!text.starts_with('\\')) {
            text.insert(text.begin(), '\\');
        }
        auto resource = checkResource(text, &why);
        if (!resource) {
            section.fail("Upload", value, "is not a folder of the site: " + why);
        }
        std::string folder = *resource;
        if (!folder.ends_with('\\')) {
            folder += '\\';
        }
        folders.push_back(folder);
    }
    return folders;
}

SiteConfig readSite(SectionReader& section, const std::string& home) {
    SiteConfig site;
    site.name = section.text("Name");
    if (site.name.empty()) {
        section.fail("has no Name");
    }
    site.bind = section.text("Bind", "127.0.0.1");
    in6_addr scratch{};
    if (::inet_pton(AF_INET, site.bind.c_str(), &scratch) != 1 &&
        ::inet_pton(AF_INET6, site.bind.c_str(), &scratch) != 1) {
        section.fail("Bind", site.bind, "is not an IPv4 or IPv6 address");
    }
    site.port = parsePort(section);
    std::string root = section.text("Root");
    if (root.empty()) {
        section.fail("has no Root folder");
    }
    site.root = absoluteFrom(home, root);
    if (!platform::folderExists(site.root)) {
        section.fail("Root", root, "no such folder (" + site.root + ")");
    }
    site.listing = parseTruth(section, "Listing", true);
    site.uploadFolders = readUploadFolders(section);
    site.uploadLimit =
        static_cast<uint64_t>(parseCount(section, "MaxUploadSize", 512, 1, 1048576)) * 1024 * 1024;
    site.certificate = existingFile(section, "Certificate", home);
    site.key = existingFile(section, "Key", home);
    if (site.certificate.empty() != site.key.empty()) {
        section.fail("HTTPS needs both a Certificate and a Key");
    }
    return site;
}

}  // namespace

bool isIpv6Address(const std::string& address) {
    in6_addr scratch{};
    return ::inet_pton(AF_INET6, address.c_str(), &scratch) == 1;
}

bool isLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    }
    return false;
}

ServerConfig parseConfig(const std::string& text, const std::string& home,
                         const std::string& file) {
    ServerConfig config;
    config.home = absoluteFrom(fs::current_path().string(), home);
    config.file = file;

    auto reader = brisel::newNodeReader();
    if (!reader->loadXML(text).toBool()) {
        throw ConfigError(file +
                          ": not a well-formed settings file (every opened tag must be "
                          "closed, <Zalvo> around everything)");
    }
    SectionReader top(*reader, file);
    config.logFolder = absoluteFrom(config.home, top.text("LogFolder", "logs"));
    if (config.logFolder.empty()) {
        config.logFolder = absoluteFrom(config.home, "logs");
    }

    ConnectionLimits& limits = config.limits;
    limits.maxConnections = parseCount(top, "MaxConnections", limits.maxConnections, 16, 1000000);
    limits.maxPerAddress =
        parseCount(top, "MaxConnectionsPerAddress", limits.maxPerAddress, 1, 1000000);
    limits.headSeconds = parseCount(top, "RequestHeadTimeout", limits.headSeconds, 1, 3600);
    limits.headBytes = parseCount(top, "RequestHeadSize", limits.headBytes, 1024, 1048576);
    config.keptFilesSize = parseCount(top, "KeptFilesSize", config.keptFilesSize, 0, 1u << 30);
    FolderLimits& folders = config.folders;
    folders.zipStreams = parseCount(top, "MaxZipDownloads", folders.zipStreams, 1, 10000);
    folders.zipEntries =
        parseCount(top, "MaxZipEntries", static_cast<unsigned>(folders.zipEntries), 1, 10000000);
    folders.uploads = parseCount(top, "MaxUploads", folders.uploads, 1, 10000);
    folders.uploadFiles = parseCount(top, "MaxUploadFiles", folders.uploadFiles, 1, 100000);
    LoginCheckLimits& checks = config.loginChecks;
    checks.checks = parseCount(top, "LoginChecks", checks.checks, 1, 64);
    checks.waiting = parseCount(top, "LoginQueue", checks.waiting, 0, 1024);
    checks.waitMs = parseCount(top, "LoginWait", checks.waitMs, 0, 10000);

    config.combinedLog = parseTruth(top, "CombinedLog", false);

    int16_t siteCount = reader->getOccurrances("Site");
    if (siteCount < 1) {
        throw ConfigError(file + ": no <Site> is configured, so there is nothing to serve");
    }
    if (static_cast<size_t>(siteCount) > kMaxSites) {
        throw ConfigError(file + ": " + std::to_string(siteCount) + " sites are more than the " +
                          std::to_string(kMaxSites) + " one server serves");
    }
    for (int16_t k = 1; k <= siteCount; ++k) {
        std::string where = file + ", Site " + std::to_string(k);
        if (!reader->enterSection("Site", k, false)) {
            throw ConfigError(where + ": is not a section holding Name, Port and Root");
        }
        SectionReader section(*reader, where);
        SiteConfig site = readSite(section, config.home);
        reader->exitSection();
        for (const auto& other : config.sites) {
            if (platform::equalsIgnoreCase(other.name, site.name)) {
                throw ConfigError(where + ", Name " + inQuotes(site.name) +
                                  ": another site has this name");
            }
        }
        config.sites.push_back(std::move(site));
    }

    int16_t pluginCount = reader->getOccurrances("Plugin");
    for (int16_t k = 1; k <= pluginCount; ++k) {
        std::string origin = "Plugin " + std::to_string(k);
        std::string where = file + ", " + origin;
        if (!reader->enterSection("Plugin", k, false)) {
            throw ConfigError(where + ": is not a section holding a Path");
        }
        SectionReader section(*reader, where);
        std::string path = section.text("Path");
        reader->exitSection();
        if (path.empty()) {
            section.fail("has no Path");
        }
        config.plugins.push_back({absoluteFrom(config.home, path), origin});
    }
    return config;
}

ServerConfig loadConfig(const std::string& home) {
    std::string absoluteHome = absoluteFrom(fs::current_path().string(), home);
    if (!platform::folderExists(absoluteHome)) {
        throw ConfigError("home folder " + inQuotes(home) + " (given with --home) does not exist");
    }
    std::string file = platform::joinPath(absoluteHome, "Zalvo.xml");
    if (!platform::fileExists(file)) {
        throw ConfigError("there is no " + file +
                          ": give the home folder that holds Zalvo.xml with --home DIR, or try "
                          "the demo with bash scripts/run-demo.sh");
    }
    std::string text;
    try {
        text = platform::readFile(file);
    } catch (const platform::Error& e) {
        throw ConfigError(file + ": cannot be read: " + e.description());
    }
    return parseConfig(text, absoluteHome, file);
}

}  // namespace zalvo::server
