// The server's bounded pool of password-hash checks.

#include "core/auth.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <utility>

namespace zalvo::server {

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

}  // namespace zalvo::server
