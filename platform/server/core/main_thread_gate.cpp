#include "core/main_thread_gate.h"

#include <QCoreApplication>
#include <QThread>

namespace zalvo::server {

MainThreadGate::MainThreadGate(QObject* context) : context_(context) {}

bool MainThreadGate::run(const std::function<void()>& work) {
    if (QThread::currentThread() == context_->thread()) {
        if (!isOpen()) {
            return false;
        }
        work();
        return true;
    }
    Task task;
    task.work = &work;
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        queue_.push_back(&task);
        post = !std::exchange(posted_, true);
    }
    if (post) {
        QMetaObject::invokeMethod(
            context_, [this] { runQueued(); }, Qt::QueuedConnection);
    }
    std::unique_lock wait(task.mutex);
    task.cv.wait(wait, [&] { return task.done; });
    return true;
}

void MainThreadGate::runQueued() {
    std::deque<Task*> batch;
    {
        // Tasks queued from now on post a new event, so that a nested event loop (a modal
        // window opened by a task) still runs them.
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        posted_ = false;
    }
    for (Task* task : batch) {
        // The work catches what plugins throw; nothing may leave a worker waiting.
        ++depth_;
        try {
            (*task->work)();
        } catch (...) {
        }
        --depth_;
        // Notified under the lock: once it is released the waiting worker may return and
        // destroy the task.
        std::lock_guard lock(task->mutex);
        task->done = true;
        task->cv.notify_one();
    }
}

void MainThreadGate::closeAndDrain() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    runQueued();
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
