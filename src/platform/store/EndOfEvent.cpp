#include "platform/store/EndOfEvent.h"

#include <exception>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace vz {

namespace {

// A receiver living on the calling thread, so queued calls run on that thread.
QObject* receiverForCurrentThread() {
    QThread* thread = QThread::currentThread();
    if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr && app->thread() == thread) {
        return app;
    }
    thread_local std::unique_ptr<QObject> receiver;
    if (!receiver) {
        receiver = std::make_unique<QObject>();
    }
    return receiver.get();
}

} // namespace

bool postToEndOfEvent(std::weak_ptr<void> guard, std::function<void()> work) {
    QThread* thread = QThread::currentThread();
    if (QCoreApplication::instance() == nullptr || thread->eventDispatcher() == nullptr) {
        return false;
    }
    QMetaObject::invokeMethod(
        receiverForCurrentThread(),
        [guard = std::move(guard), work = std::move(work)]() {
            if (const std::shared_ptr<void> alive = guard.lock()) {
                // Nothing may escape into the event loop; the work's own callers report
                // failures where they can (listeners of change notices, for instance).
                try {
                    work();
                } catch (const std::exception& e) {
                    qWarning("End-of-event work failed: %s", e.what());
                } catch (...) {
                    qWarning("End-of-event work failed");
                }
            }
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace vz
