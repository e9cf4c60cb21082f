#include "core/plugin_lock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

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

void PluginLock::takeMain() {
    if (!mainHolds_) {
        mutex_.lock();
        mainHolds_ = true;
    }
}

void PluginLock::releaseMain() {
    if (mainHolds_) {
        mainHolds_ = false;
        mutex_.unlock();
    }
}

}  // namespace zalvo::server
