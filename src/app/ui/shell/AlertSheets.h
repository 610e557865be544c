#pragma once
// Alert sheets on a document window: alert requests (title, message) shown one at a time,
// in the order they arrive, each as a window-modal dialog with one "OK" button. Titles and
// messages are shown as plain text, never interpreted. Nothing waits for the user.
// Main thread only (Document::displaySheetWith brings requests from other threads here).

#include <deque>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "platform/CatchBoundary.h"

class QLabel;

namespace vz {

// One alert: a bold title over the message, and "OK".
class AlertSheet : public QDialog {
    Q_OBJECT
public:
    AlertSheet(const AlertRequest& request, QWidget* window);
    QString title() const;
    QString message() const;

private:
    QLabel* title_;
    QLabel* message_;
};

class AlertSheetQueue : public QObject {
    Q_OBJECT
public:
    explicit AlertSheetQueue(QWidget* window);
    ~AlertSheetQueue() override;

    // Shows the request now when no sheet is up, else after those before it.
    void enqueue(const AlertRequest& request);
    // The sheet shown now; null when none.
    AlertSheet* currentSheet() const { return current_; }
    std::size_t pendingCount() const noexcept { return pending_.size(); }

Q_SIGNALS:
    void sheetShown(vz::AlertSheet* sheet);

private:
    void showNext();

    QPointer<QWidget> window_;
    QPointer<AlertSheet> current_;
    std::deque<AlertRequest> pending_;
};

} // namespace vz
