#pragma once
// The one lock under which plugin code runs, so that it runs one piece at a time.
//
// The main thread holds it whenever it runs (window and timer events, every plugin
// operation but NewReq, submitted requests and their replies) and gives it up only while its
// event loop waits for something to happen; a nested event loop (a modal window) gives it up
// the same way. A request's plugin pass takes it on the pool thread that owns the connection.
// So a pass runs where the event loop could run anything else, and never beside plugin code
// on the main thread.
//
// The main thread gives it up when its event dispatcher is about to block and takes it back
// before any event is delivered (an event filter on the application sees every event of the
// main thread), so it holds it while it runs anything at all.
//
// A main thread whose loop always has the next event ready gives the lock up and would take it
// straight back, before a pass woken for it could run, so passes would wait until the loop
// idles. So when passes wait, the main thread, having given the lock up between two events,
// takes it back only once one of them has taken it: passes get in between events, where they
// could run anyway, one at least after each event.

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zalvo::server {

class PluginLock : public QObject {
  public:
    PluginLock() = default;
    ~PluginLock() override;

    // Main thread, with the application made: the main thread takes the lock and from now on
    // gives it up only while its event loop waits. Without an application the main thread
    // simply holds it.
    void attach();
    // Main thread: gives the lock up and stops following the event loop.
    void detach();

    // Any other thread: the lock for one pass, held while this lives.
    class Pass {
      public:
        explicit Pass(PluginLock& lock);
        ~Pass() { lock_.mutex_.unlock(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

      private:
        PluginLock& lock_;
    };
    Pass forPass() { return Pass(*this); }

    // Main thread: the lock is given up for the scope, while the main thread waits for threads
    // that may need it (stopping the listeners).
    class Released {
      public:
        explicit Released(PluginLock& lock) : lock_(lock), held_(lock.mainHolds_) {
            lock_.releaseMain();
        }
        ~Released() {
            if (held_) {
                lock_.takeMain();
            }
        }
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

      private:
        PluginLock& lock_;
        bool held_;
    };

    // Main thread: whether it holds the lock now.
    bool heldByMain() const { return mainHolds_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void takeMain();
    void releaseMain();
    // Main thread, the lock given up: waits until a pass waiting for the lock has taken it.
    void letWaitingPassIn();

    std::mutex mutex_;
    // Passes waiting for the lock, and how many took it after waiting.
    std::atomic<int> waiting_{0};
    std::atomic<uint64_t> takenAfterWaiting_{0};
    // Set while the main thread waits in letWaitingPassIn.
    std::atomic<bool> mainWaits_{false};
    std::mutex handOver_;
    std::condition_variable passIn_;
    bool mainHolds_ = false;  // main thread only
    bool attached_ = false;
    QMetaObject::Connection blocking_;
};

}  // namespace zalvo::server
