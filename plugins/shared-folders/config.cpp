#include "config.h"

#include "brisel/settings.h"
#include "platform/errors.h"

namespace tovrek {

namespace {

using platform::Variant;

constexpr const char* kCommon = "Common";

std::string folderSection(int32_t i) {
    return "VF" + std::to_string(i);
}

}  // namespace

Config readConfig(brisel::ISettings& s) {
    Config c;
    const int16_t n = s.getSetting("VFCount", Variant(0), kCommon).toInt16();
    if (n < 0) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "LoadConfig");
    }
    if (n > kMaxFolders) {
        throw platform::Error(platform::err::Overflow, "LoadConfig");
    }
    c.VF.resize(static_cast<size_t>(n) + 1);
    for (int16_t i = 1; i <= n; ++i) {
        const std::string section = folderSection(i);
        VirtualFolder& f = c.VF[static_cast<size_t>(i)];
        f.Hits = s.getSetting("Hits", Variant(0), section).toInt32();
        f.Name = s.getSetting("Name", Variant::missing(), section).toText();
        f.Path = s.getSetting("Path", Variant::missing(), section).toText();
        f.LastHit = s.getSetting("LastHit", Variant(kNever), section).toText();
        f.Formatted = s.getSetting("Formatted", Variant::missing(), section).toText();
    }
    c.SiteNo = s.getSetting("SiteNo", Variant("0"), kCommon).toInt16();
    c.CompName = s.getSetting("CompName", Variant("My Computer"), kCommon).toText();
    c.Pass = s.getSetting("Pass", Variant(kDefaultPassword), kCommon).toText();
    c.User = s.getSetting("User", Variant("User"), kCommon).toText();
    return c;
}

void writeConfig(const Config& c, brisel::ISettings& s) {
    const int16_t n = c.folderCount();
    s.saveSetting("VFCount", Variant(static_cast<int64_t>(n)), kCommon);
    for (int16_t i = 1; i <= n; ++i) {
        const std::string section = folderSection(i);
        const VirtualFolder& v = c.VF[static_cast<size_t>(i)];
        s.saveSetting("Hits", Variant(static_cast<int64_t>(v.Hits)), section);
        s.saveSetting("Name", Variant(v.Name), section);
        s.saveSetting("Path", Variant(v.Path), section);
        s.saveSetting("LastHit", Variant(v.LastHit), section);
        s.saveSetting("Formatted", Variant(v.Formatted), section);
    }
    s.saveSetting("CompName", Variant(c.CompName), kCommon);
    s.saveSetting("SiteNo", Variant(static_cast<int>(c.SiteNo)), kCommon);
    s.saveSetting("Pass", Variant(c.Pass), kCommon);
    s.saveSetting("User", Variant(c.User), kCommon);
}

ConfigEdit::ConfigEdit(Config live) : config(std::move(live)) {
    from.resize(config.VF.size());
    for (size_t i = 1; i < from.size(); ++i) {
        from[i] = static_cast<int16_t>(i);
    }
}

std::string friendlyNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void addFolder(ConfigEdit& edit, const std::string& path, const std::string& name,
               const std::string& formatted) {
    if (edit.config.folderCount() >= kMaxFolders) {
        throw platform::Error(platform::err::Overflow, "cmdAdd_Click");
    }
    VirtualFolder added;
    added.Path = path;
    added.Name = name;
    added.LastHit = kNever;
    added.Formatted = formatted;
    edit.config.VF.push_back(std::move(added));
    edit.from.push_back(0);
}

void removeFolder(ConfigEdit& edit, int16_t k) {
    if (k < 1 || k > edit.config.folderCount()) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "cmdRemove_Click");
    }
    edit.config.VF.erase(edit.config.VF.begin() + k);
    edit.from.erase(edit.from.begin() + k);
}

void setPassword(Config& config, std::string_view typed) {
    config.Pass = hashPassword(typed);
}

}  // namespace tovrek
