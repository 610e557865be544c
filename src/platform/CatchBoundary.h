#pragma once
// The catch boundary of every Qt slot, event handler, timer callback and thread body that calls
// model code: no exception of the system escapes into Qt's event loop or ends a thread. A caught
// exception becomes an alert request, titled "Error" with the exception's reason where the
// caller has nothing more specific.
//
//     connect(button, &QPushButton::clicked, this, [this] { guarded([&] { applyEdit(); }); });

#include <functional>
#include <utility>

#include <QString>

namespace vz {

struct AlertRequest {
    QString title;
    QString message;
};

using AlertSink = std::function<void(const QString& title, const QString& message)>;

inline const QString kErrorAlertTitle = QStringLiteral("Error");

// The alert request for the exception being handled; call only inside a catch block. The
// VedazazException family and platform exceptions give their reason, other std::exceptions
// their what() text.
[[nodiscard]] AlertRequest alertRequestForCurrentException();

// Where alerts go when the caller names no sink, for instance the document's alert sheet.
// An empty function restores the default, which logs the alert.
void setDefaultAlertSink(AlertSink sink);
// Hands an alert to the default sink on the main thread: directly when called there, else
// queued to it without waiting.
void postAlert(const AlertRequest& alert);

namespace detail {
void alertCurrentException(const AlertSink* sink) noexcept;
} // namespace detail

// Runs f; when it throws, hands the alert request to `alert` on the calling thread (to the
// default sink when `alert` is empty) and returns false. What the sink throws is logged and dropped.
template <class F> bool guarded(F&& f, const AlertSink& alert) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        detail::alertCurrentException(&alert);
        return false;
    }
}

// Runs f; when it throws, posts the alert request to the default sink and returns false.
template <class F> bool guarded(F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        detail::alertCurrentException(nullptr);
        return false;
    }
}

} // namespace vz
