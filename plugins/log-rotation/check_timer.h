#pragma once
// CheckTimer: the schedule check's timer, TimCheck, owned by the plugin object. It runs on
// the host's event loop and calls the check at every tick.
//
// Its period is 30 seconds. For tests that run a real server, the environment variable
// TARROW_CHECK_PERIOD_MS (a whole number of milliseconds, 1 to 30000), read when the timer
// is made, sets a shorter one; any other value is ignored.

#include <QPointer>
#include <QTimer>

#include <functional>

namespace tarrow {

// The period of the schedule check.
inline constexpr int kCheckPeriodMs = 30000;

// kCheckPeriodMs, or the shorter period TARROW_CHECK_PERIOD_MS asks for.
int checkPeriodMs();

class CheckTimer {
  public:
    // `check` runs at every tick. The timer is not running.
    explicit CheckTimer(std::function<void()> check);
    ~CheckTimer();
    CheckTimer(const CheckTimer&) = delete;
    CheckTimer& operator=(const CheckTimer&) = delete;

    // Starts the checks (no change when they run). Error 5 when there is no event loop to
    // run them (no Qt application in the program).
    void start();
    // Stops the checks.
    void stop();

    bool isActive() const { return !timer_.isNull() && timer_->isActive(); }
    int interval() const { return periodMs_; }

  private:
    std::function<void()> check_;
    int periodMs_;
    // Made on the first start. A child of the application object, named TimCheck, so that
    // it is found by its name as a control is, and goes with the application should the
    // plugin object outlive it.
    QPointer<QTimer> timer_;
};

}  // namespace tarrow
