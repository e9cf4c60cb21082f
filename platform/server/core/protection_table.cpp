// The logins required under paths of one site.

#include "core/auth.h"

#include "platform/text.h"

namespace zalvo::server {

std::string ProtectionTable::key(std::string_view path) {
    // "/" and the backslash both separate segments (the case conversion leaves both alone).
    const std::string upper = platform::toUpper(path);
    std::string normal = "\\";
    normal.reserve(upper.size() + 2);
    for (size_t pos = 0; pos < upper.size();) {
        size_t end = pos;
        while (end < upper.size() && upper[end] != '\\' && upper[end] != '/') {
            ++end;
        }
        if (end > pos) {
            normal.append(upper, pos, end - pos);
            normal += '\\';
        }
        pos = end + 1;
    }
    return normal;
}

void ProtectionTable::protect(const std::string& path, const std::string& user,
                              const std::string& password) {
    std::string k = key(path);
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.upperPath == k; });
    entries_.push_back({k, {user, password}});
}

bool ProtectionTable::unprotect(const std::string& path) {
    std::string k = key(path);
    std::lock_guard lock(mutex_);
    return std::erase_if(entries_, [&](const Entry& e) { return e.upperPath == k; }) > 0;
}

bool ProtectionTable::empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

std::optional<Credentials> ProtectionTable::loginFor(std::string_view resource) const {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) {
        return std::nullopt;
    }
    // "\A\B" is under "\A\B\" as well as "\A\".
    std::string target = key(resource);
    const Entry* best = nullptr;
    for (const auto& entry : entries_) {
        if (target.compare(0, entry.upperPath.size(), entry.upperPath) == 0 &&
            (!best || entry.upperPath.size() > best->upperPath.size())) {
            best = &entry;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->login;
}

}  // namespace zalvo::server
