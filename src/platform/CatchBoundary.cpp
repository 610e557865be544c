/*
 * Turns the exception being handled into an alert and delivers it. alertCurrentException() builds
 * the text and hands it to the caller's sink, or through postAlert() to the process-wide default
 * sink, which runs on the application object's thread when there is one. An alert whose sink
 * throws goes to the log instead, so the error does not spread from there.
 */
#include "platform/CatchBoundary.h"

#include <exception>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtDebug>

#include "platform/Exception.h"

namespace vz {

namespace {

struct DefaultSink {
    std::mutex mutex;
    std::shared_ptr<const AlertSink> sink;
};

DefaultSink& defaultSink() {
    static DefaultSink s;
    return s;
}

void logAlert(const AlertRequest& alert) noexcept {
    try {
        qWarning().noquote() << "Alert:" << alert.title << "-" << alert.message;
    } catch (...) {
    }
}

// Runs on the main thread (or wherever there is no application object).
void deliverToDefaultSink(const AlertRequest& alert) noexcept {
    std::shared_ptr<const AlertSink> sink;
    {
        // The lock covers only the copying of the pointer. The sink then runs unlocked, so it may
        // itself call setDefaultAlertSink(), and the shared pointer keeps it alive if another
        // thread replaces it meanwhile.
        std::lock_guard lock(defaultSink().mutex);
        sink = defaultSink().sink;
    }
    try {
        if (sink && *sink) {
            (*sink)(alert.title, alert.message);
        } else {
            logAlert(alert);
        }
    } catch (...) {
        logAlert(alert);
    }
}

} // namespace

AlertRequest alertRequestForCurrentException() {
    try {
        // Rethrowing while no exception is being handled would end the program through
        // std::terminate.
        throw;
    } catch (const PlatformException& e) {
        return {kErrorAlertTitle, e.reason()};
    } catch (const std::exception& e) {
        return {kErrorAlertTitle, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {kErrorAlertTitle, QStringLiteral("An unknown error occurred.")};
    }
}

void setDefaultAlertSink(AlertSink sink) {
    std::lock_guard lock(defaultSink().mutex);
    defaultSink().sink = sink ? std::make_shared<const AlertSink>(std::move(sink)) : nullptr;
}

void postAlert(const AlertRequest& alert) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        deliverToDefaultSink(alert);
        return;
    }
    // The lambda carries its own copy of the alert, since the caller's may be gone before the
    // event loop runs it.
    QMetaObject::invokeMethod(
        app, [alert] { deliverToDefaultSink(alert); }, Qt::QueuedConnection);
}

namespace detail {

void alertCurrentException(const AlertSink* sink) noexcept {
    AlertRequest alert;
    try {
        alert = alertRequestForCurrentException();
    } catch (...) { // building the text failed (out of memory): keep the title only
        alert.title = kErrorAlertTitle;
    }
    try {
        if (sink != nullptr && *sink) {
            (*sink)(alert.title, alert.message);
        } else {
            postAlert(alert);
        }
    } catch (...) {
        logAlert(alert);
    }
}

} // namespace detail

} // namespace vz
