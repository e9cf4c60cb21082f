#include "core/auth.h"

#include <crypt.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <cstring>
#include <future>

#include "platform/dates.h"
#include "platform/text.h"

namespace zalvo::server {

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Walks the longer text whole, so the time does not reveal where they differ.
    size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (size_t i = 0; i < length; ++i) {
        auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

bool isPasswordHash(std::string_view stored) {
    if (stored.size() < 3 || stored[0] != '$') {
        return false;
    }
    // "$id$[parameters$]salt$hash": a setting alone ("$6$") is no hash.
    size_t last = stored.rfind('$');
    if (std::count(stored.begin(), stored.end(), '$') < 3 || last + 1 == stored.size()) {
        return false;
    }
    std::string text(stored);
    return crypt_checksalt(text.c_str()) == CRYPT_SALT_OK;
}

bool passwordMatches(std::string_view given, const std::string& stored) {
    if (!isPasswordHash(stored)) {
        return constantTimeEquals(given, stored);
    }
    if (given.find('\0') != std::string_view::npos) {
        return false;  // crypt(3) would read only the part before it
    }
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    std::string phrase(given);
    const char* hashed = crypt_rn(phrase.c_str(), stored.c_str(), &data, sizeof data);
    // A failed hash begins with "*", which no stored hash does.
    return hashed && hashed[0] != '*' && constantTimeEquals(hashed, stored);
}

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

AuthorizationHeader parseAuthorization(std::string_view header) {
    AuthorizationHeader result;
    size_t start = header.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return result;
    }
    header.remove_prefix(start);
    if (header.size() < 6 || !platform::equalsIgnoreCase(header.substr(0, 6), "Basic ")) {
        return result;
    }
    result.kind = AuthorizationHeader::Kind::Malformed;
    std::string_view encoded = header.substr(6);
    while (!encoded.empty() && encoded.front() == ' ') {
        encoded.remove_prefix(1);
    }
    while (!encoded.empty() && encoded.back() == ' ') {
        encoded.remove_suffix(1);
    }
    auto decoding = QByteArray::fromBase64Encoding(
        QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoding || encoded.empty()) {
        return result;
    }
    std::string decoded = decoding.decoded.toStdString();
    size_t colon = decoded.find(':');
    // A NUL would end the password early where it is read as a C string (the hash check), so
    // credentials holding one are refused whole.
    if (colon == std::string::npos || decoded.find('\0') != std::string::npos) {
        return result;
    }
    result.kind = AuthorizationHeader::Kind::Basic;
    result.credentials.user = decoded.substr(0, colon);
    result.credentials.password = decoded.substr(colon + 1);
    return result;
}

std::string ProtectionTable::key(const std::string& path) {
    std::string upper = platform::toUpper(platform::replaceAll(path, "/", "\\"));
    std::string normal = "\\";
    for (size_t pos = 0; pos < upper.size();) {
        size_t end = upper.find('\\', pos);
        if (end == std::string::npos) {
            end = upper.size();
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
    std::string target = key(std::string(resource));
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

HashCheckPool::HashCheckPool(LoginCheckLimits limits, Verify verify)
    : limits_(limits), verify_(std::move(verify)) {
    if (!verify_) {
        verify_ = passwordMatches;
    }
    limits_.checks = std::max(1U, limits_.checks);
}

HashCheckPool::~HashCheckPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobReady_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

HashCheckPool::Turn::Turn(Turn&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      address_(std::move(other.address_)),
      since_(other.since_) {}

HashCheckPool::Turn::~Turn() {
    if (pool_) {
        pool_->release(address_, since_);
    }
}

bool HashCheckPool::mayStart(const std::string& address) const {
    return running_ < limits_.checks && !addresses_.contains(address);
}

std::optional<HashCheckPool::Turn> HashCheckPool::admit(const std::string& address) {
    const Clock::time_point start = Clock::now();
    std::unique_lock lock(mutex_);
    // The first waiter that could start now: those that came earlier go first.
    auto firstReady = [this]() -> const Waiter* {
        for (const Waiter* w : waiters_) {
            if (mayStart(w->address)) {
                return w;
            }
        }
        return nullptr;
    };
    auto take = [&] {
        ++running_;
        addresses_.insert(address);
        return Turn(this, address, start);
    };
    auto paused = pausedUntil_.find(std::this_thread::get_id());
    if (paused != pausedUntil_.end() && start < paused->second &&
        (running_ > 0 || !waiters_.empty())) {
        return std::nullopt;
    }
    if (mayStart(address) && !firstReady()) {
        return take();
    }
    if (waiters_.size() >= limits_.waiting || limits_.waitMs == 0) {
        return std::nullopt;
    }
    Waiter me{address};
    auto place = waiters_.insert(waiters_.end(), &me);
    bool ready = changed_.wait_until(lock, start + std::chrono::milliseconds(limits_.waitMs),
                                     [&] { return firstReady() == &me; });
    waiters_.erase(place);
    if (!ready) {
        // Time spent waiting counts as time spent on logins.
        Clock::time_point now = Clock::now();
        pausedUntil_[std::this_thread::get_id()] = now + (now - start);
        return std::nullopt;
    }
    Turn turn = take();
    changed_.notify_all();  // another waiter may start too
    return turn;
}

void HashCheckPool::release(const std::string& address, Clock::time_point since) {
    {
        std::lock_guard lock(mutex_);
        --running_;
        addresses_.erase(address);
        Clock::time_point now = Clock::now();
        if (pausedUntil_.size() >= 1024) {
            std::erase_if(pausedUntil_, [now](const auto& item) { return item.second <= now; });
        }
        pausedUntil_[std::this_thread::get_id()] = now + (now - since);
    }
    changed_.notify_all();
}

bool HashCheckPool::verify(const Turn&, std::string_view given, const std::string& stored) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    {
        std::lock_guard lock(mutex_);
        if (threads_.size() < limits_.checks) {
            threads_.emplace_back([this] { work(); });
        }
        jobs_.emplace_back([this, answer, phrase = std::string(given), stored]() mutable {
            try {
                answer->set_value(verify_(phrase, stored));
            } catch (...) {
                answer->set_exception(std::current_exception());
            }
            std::fill(phrase.begin(), phrase.end(), '\0');
        });
    }
    jobReady_.notify_one();
    return result.get();
}

void HashCheckPool::work() {
    // Below the HTTP threads, so that on a busy machine requests go first and logins wait.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(19, nice + 5));
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;  // stopping, nothing left
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

size_t HashCheckPool::waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

bool HashCheckPool::refusalToLog() {
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    if (lastRefusalLogged_ != Clock::time_point{} &&
        now - lastRefusalLogged_ < std::chrono::minutes(1)) {
        return false;
    }
    lastRefusalLogged_ = now;
    return true;
}

LoginLimiter::LoginLimiter(std::function<int64_t()> clock, LoginCheckLimits checks,
                           HashCheckPool::Verify verify)
    : clock_(std::move(clock)), hashChecks_(checks, std::move(verify)) {
    if (!clock_) {
        clock_ = [] { return platform::now().toSeconds(); };
    }
}

void LoginLimiter::prune(int64_t now) {
    // Forget addresses with nothing recent, so the table cannot grow without bound.
    if (now - lastPrune_ < kWindowSeconds) {
        return;
    }
    lastPrune_ = now;
    std::erase_if(states_, [now](const auto& item) {
        const State& s = item.second;
        return s.blockedUntil <= now &&
               (s.failures.empty() || now - s.failures.back() >= kWindowSeconds);
    });
}

bool LoginLimiter::isBlocked(const std::string& address) {
    int64_t now = clock_();
    std::lock_guard lock(mutex_);
    prune(now);
    auto it = states_.find(address);
    return it != states_.end() && it->second.blockedUntil > now;
}

std::unique_lock<std::mutex> LoginLimiter::holdChecks(const std::string& address) {
    return std::unique_lock(checks_[std::hash<std::string>{}(address) % checks_.size()]);
}

bool LoginLimiter::recordFailure(const std::string& address) {
    int64_t now = clock_();
    std::lock_guard lock(mutex_);
    State& state = states_[address];
    std::erase_if(state.failures, [now](int64_t t) { return now - t >= kWindowSeconds; });
    state.failures.push_back(now);
    if (static_cast<int>(state.failures.size()) >= kMaxFailures) {
        state.blockedUntil = now + kWindowSeconds;
        state.failures.clear();
    }
    return state.blockedUntil > now;
}

AuthOutcome checkAccess(const ProtectionTable& table, LoginLimiter& limiter, CredentialCache* cache,
                        std::string_view resource, const std::string& address,
                        std::string_view authorization, std::string* triedUser, bool* nowBlocked) {
    auto login = table.loginFor(resource);
    if (!login) {
        return AuthOutcome::Open;
    }
    AuthorizationHeader given = parseAuthorization(authorization);
    if (given.kind == AuthorizationHeader::Kind::None) {
        return limiter.isBlocked(address) ? AuthOutcome::Blocked : AuthOutcome::Missing;
    }
    bool basic = given.kind == AuthorizationHeader::Kind::Basic;
    auto remembered = [&] {
        return basic && cache && cache->remembered(*login, given.credentials);
    };
    if (limiter.isBlocked(address)) {
        return AuthOutcome::Blocked;
    }
    if (remembered()) {
        return AuthOutcome::Granted;
    }
    // One check at a time for an address; while this one waited, another may have blocked
    // the address or verified the same login. A hash is checked in a turn of the server's
    // budget for them (none free: refused without counting); a clear password, which costs
    // nothing, under the address's lock. Credentials that are no Basic login fail unchecked.
    const bool hashed = basic && isPasswordHash(login->password);
    std::optional<HashCheckPool::Turn> turn =
        hashed ? limiter.hashChecks().admit(address) : std::nullopt;
    if (hashed && !turn) {
        return AuthOutcome::Busy;
    }
    std::unique_lock<std::mutex> checking;
    if (!hashed) {
        checking = limiter.holdChecks(address);
    }
    if (limiter.isBlocked(address)) {
        return AuthOutcome::Blocked;
    }
    if (remembered()) {
        return AuthOutcome::Granted;
    }
    // Both checks always run, so the time does not tell which one failed.
    bool userOk = constantTimeEquals(given.credentials.user, login->user);
    bool passwordOk =
        basic &&
        (hashed ? limiter.hashChecks().verify(*turn, given.credentials.password, login->password)
                : passwordMatches(given.credentials.password, login->password));
    if (basic && userOk && passwordOk) {
        if (cache && hashed) {
            cache->remember(*login, given.credentials);
        }
        return AuthOutcome::Granted;
    }
    if (triedUser) {
        *triedUser = given.credentials.user;
    }
    bool blocked = limiter.recordFailure(address);
    if (nowBlocked) {
        *nowBlocked = blocked;
    }
    return AuthOutcome::Failed;
}

}  // namespace zalvo::server
