#include "core/main_thread_gate.h"

#include <QCoreApplication>
#include <algorithm>

namespace zalvo::server {

MainThreadGate::MainThreadGate(QObject* context) : context_(context) {}

bool MainThreadGate::post(std::function<void()> task, size_t key) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || (!closedKeys_.empty() && std::find(closedKeys_.begin(), closedKeys_.end(),
                                                          key) != closedKeys_.end())) {
            return false;
        }
        queue_.push_back(std::move(task));
        wake = !std::exchange(posted_, true);
    }
    if (wake) {
        QMetaObject::invokeMethod(
            context_, [this] { runQueued(); }, Qt::QueuedConnection);
    }
    return true;
}

void MainThreadGate::runQueued() {
    std::vector<std::function<void()>> batch;
    {
        // Tasks queued from now on post a new event, so that a nested event loop (a modal
        // window opened by a task) still runs them.
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        posted_ = false;
    }
    for (auto& task : batch) {
        // Each task catches what plugins throw and always hands its request back; this is
        // the last guard.
        ++depth_;
        try {
            task();
        } catch (...) {
        }
        --depth_;
    }
}

void MainThreadGate::closeAndDrain(size_t key) {
    {
        std::lock_guard lock(mutex_);
        closedKeys_.push_back(key);
    }
    // What is queued runs now, the other keys' tasks too (they would run soon anyway).
    drainQueued();
}

void MainThreadGate::open(size_t key) {
    std::lock_guard lock(mutex_);
    std::erase(closedKeys_, key);
}

void MainThreadGate::closeAndDrain() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    drainQueued();
}

void MainThreadGate::drainQueued() {
    // Tasks may have been queued by a nested loop's tasks meanwhile: run until none is left.
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                return;
            }
        }
        runQueued();
    }
}

void MainThreadGate::open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
}

bool MainThreadGate::isOpen() const {
    std::lock_guard lock(mutex_);
    return !closed_;
}

}  // namespace zalvo::server
