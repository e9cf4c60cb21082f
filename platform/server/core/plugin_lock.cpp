#include "core/plugin_lock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <chrono>

namespace zalvo::server {

PluginLock::~PluginLock() {
    detach();
}

void PluginLock::attach() {
    if (attached_) {
        return;
    }
    attached_ = true;
    takeMain();
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        blocking_ = connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { releaseMain(); },
            Qt::DirectConnection);
    }
}

void PluginLock::detach() {
    if (!attached_) {
        return;
    }
    attached_ = false;
    disconnect(blocking_);
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
    releaseMain();
}

bool PluginLock::eventFilter(QObject*, QEvent*) {
    // Application event filters see the main thread's events only.
    takeMain();
    return false;
}

PluginLock::Pass::Pass(PluginLock& lock) : lock_(lock) {
    if (lock_.mutex_.try_lock()) {
        return;
    }
    lock_.waiting_.fetch_add(1);
    lock_.mutex_.lock();
    lock_.takenAfterWaiting_.fetch_add(1);
    lock_.waiting_.fetch_sub(1);
    if (lock_.mainWaits_.load()) {
        std::lock_guard handOver(lock_.handOver_);
        lock_.passIn_.notify_one();
    }
}

void PluginLock::takeMain() {
    if (!mainHolds_) {
        if (waiting_.load() > 0) {
            letWaitingPassIn();
        }
        mutex_.lock();
        mainHolds_ = true;
    }
}

void PluginLock::letWaitingPassIn() {
    // A pass that took the lock runs to its end before mutex_.lock() returns to the main
    // thread. The time limit only guards against a waiting count that no pass follows.
    const uint64_t taken = takenAfterWaiting_.load();
    std::unique_lock handOver(handOver_);
    mainWaits_.store(true);
    passIn_.wait_for(handOver, std::chrono::milliseconds(100),
                     [&] { return takenAfterWaiting_.load() != taken || waiting_.load() == 0; });
    mainWaits_.store(false);
}

void PluginLock::releaseMain() {
    if (mainHolds_) {
        mainHolds_ = false;
        mutex_.unlock();
    }
}

}  // namespace zalvo::server
