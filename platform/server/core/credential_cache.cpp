// The short memory of logins verified against password hashes, keyed by a keyed hash.

#include "core/auth.h"

#include <sys/random.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <algorithm>

#include "platform/dates.h"

namespace zalvo::server {

CredentialCache::CredentialCache(std::function<int64_t()> clock) : clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return platform::now().toSeconds(); };
    }
    key_.resize(32);
    size_t filled = 0;
    while (filled < key_.size()) {
        ssize_t n = ::getrandom(key_.data() + filled, key_.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        }
    }
}

std::string CredentialCache::digest(const Credentials& stored, const Credentials& given) const {
    // Lengths first, so that no two different logins give the same message.
    std::string message;
    for (const std::string* part : {&stored.user, &stored.password, &given.user, &given.password}) {
        message += std::to_string(part->size()) + ":" + *part;
    }
    QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray(message.data(), static_cast<qsizetype>(message.size())),
        QByteArray(key_.data(), static_cast<qsizetype>(key_.size())), QCryptographicHash::Sha256);
    std::fill(message.begin(), message.end(), '\0');
    return mac.toStdString();
}

bool CredentialCache::remembered(const Credentials& stored, const Credentials& given) const {
    std::string d = digest(stored, given);
    int64_t now = clock_();
    std::shared_lock lock(mutex_);
    auto it = expiries_.find(d);
    return it != expiries_.end() && it->second > now;
}

void CredentialCache::remember(const Credentials& stored, const Credentials& given) {
    std::string d = digest(stored, given);
    int64_t now = clock_();
    std::unique_lock lock(mutex_);
    if (expiries_.size() >= kCapacity) {
        std::erase_if(expiries_, [now](const auto& item) { return item.second <= now; });
        if (expiries_.size() >= kCapacity) {
            expiries_.erase(expiries_.begin());  // a full table of live logins: drop one
        }
    }
    expiries_[d] = now + kLifetimeSeconds;
}

}  // namespace zalvo::server
