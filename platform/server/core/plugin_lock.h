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

#include <QObject>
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

    // Any other thread: the lock for one pass.
    std::unique_lock<std::mutex> forPass() { return std::unique_lock(mutex_); }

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

    std::mutex mutex_;
    bool mainHolds_ = false;  // main thread only
    bool attached_ = false;
    QMetaObject::Connection blocking_;
};

}  // namespace zalvo::server
