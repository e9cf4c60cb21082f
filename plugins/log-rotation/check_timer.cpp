#include "check_timer.h"

#include <QCoreApplication>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"

namespace tarrow {

int checkPeriodMs() {
    const char* text = std::getenv("TARROW_CHECK_PERIOD_MS");
    if (text == nullptr) {
        return kCheckPeriodMs;
    }
    int period = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, fault] = std::from_chars(text, end, period);
    if (fault != std::errc() || stop != end || period < 1 || period > kCheckPeriodMs) {
        return kCheckPeriodMs;
    }
    return period;
}

CheckTimer::CheckTimer(std::function<void()> check)
    : check_(std::move(check)), periodMs_(checkPeriodMs()) {}

CheckTimer::~CheckTimer() {
    delete timer_.data();
}

void CheckTimer::start() {
    if (timer_.isNull()) {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            throw platform::Error(platform::err::InvalidCall, "TimCheck",
                                  "The schedule check cannot run without an event loop");
        }
        timer_ = new QTimer(application);
        timer_->setObjectName("TimCheck");
        timer_->setInterval(periodMs_);
        // The check traps its own errors.
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] { check_(); });
    }
    if (!timer_->isActive()) {
        timer_->start();
    }
}

void CheckTimer::stop() {
    if (!timer_.isNull()) {
        timer_->stop();
    }
}

}  // namespace tarrow
