#pragma once
// Hands work from HTTP threads to the main thread and waits for it.
//
// Workers queue tasks; the first task of an empty queue posts one event, and the main
// thread runs every task queued by then in one go, so many waiting workers cost one wake-up.
// Once closed, no new task is accepted: run() returns false at once and the caller answers
// without the main thread. A worker therefore never waits on a main thread that has begun
// to stop.

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zalvo::server {

class MainThreadGate {
  public:
    // `context` lives on the main thread.
    explicit MainThreadGate(QObject* context);

    // Runs `task` on the main thread and returns when it is done; false (not run) when the
    // gate is closed. Called on the main thread itself, the task runs at once.
    bool run(const std::function<void()>& task);

    // Main thread: refuse new tasks, then run those already queued.
    void closeAndDrain();
    void open();
    bool isOpen() const;
    // True on the main thread while it runs a task (a nested event loop may be open).
    bool runningTask() const { return depth_ > 0; }

  private:
    struct Task {
        const std::function<void()>* work;
        // Waited on with a futex at once: a spinning wait would take the CPU that the main
        // thread needs to run the task.
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    void runQueued();

    QObject* context_;
    mutable std::mutex mutex_;
    std::deque<Task*> queue_;
    bool posted_ = false;
    bool closed_ = false;
    int depth_ = 0;  // main thread only
};

}  // namespace zalvo::server
