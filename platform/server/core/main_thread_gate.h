#pragma once
// Hands work from HTTP threads to the main thread without waiting for it.
//
// Threads queue tasks; the first task of an empty queue posts one event, and the main
// thread runs every task queued by then in one go, so many queued tasks cost one wake-up.
// Once closed, no new task is accepted: post() returns false at once and the caller answers
// without the main thread. Closing runs what is queued, so no task is left behind.

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace zalvo::server {

class MainThreadGate {
  public:
    // `context` lives on the main thread.
    explicit MainThreadGate(QObject* context);

    // Queues `task` for the main thread; false (not queued) when the gate is closed, or closed
    // for `key` (a site's number, when one site stops while the others go on).
    bool post(std::function<void()> task, size_t key = SIZE_MAX);

    // Main thread: refuse new tasks, then run those already queued.
    void closeAndDrain();
    void open();
    // The same for the tasks of one key only; the others are still taken.
    void closeAndDrain(size_t key);
    void open(size_t key);
    bool isOpen() const;
    // True on the main thread while it runs a task (a nested event loop may be open).
    bool runningTask() const { return depth_ > 0; }

  private:
    void runQueued();
    void drainQueued();

    QObject* context_;
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> queue_;
    bool posted_ = false;
    bool closed_ = false;
    std::vector<size_t> closedKeys_;
    int depth_ = 0;  // main thread only
};

}  // namespace zalvo::server
