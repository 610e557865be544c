/*
 * Shows alert requests as window-modal dialogs on one window without blocking the caller. A
 * request goes to the back of the queue, and when no sheet is current the front one is taken off
 * and opened at once. When a sheet finishes, it gives up its place and the next request is looked
 * for from the event loop.
 */
#include "app/ui/shell/AlertSheets.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace vz {

AlertSheet::AlertSheet(const AlertRequest& request, QWidget* window) : QDialog(window) {
    setWindowModality(Qt::WindowModal);
    // Qt deletes the sheet after it closes, so the queue holds it by a guarded pointer and does
    // not delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(request.title);
    title_ = new QLabel(request.title);
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    message_ = new QLabel(request.message);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(message_);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

QString AlertSheet::title() const {
    return title_->text();
}

QString AlertSheet::message() const {
    return message_->text();
}

AlertSheetQueue::AlertSheetQueue(QWidget* window) : QObject(window), window_(window) {}

AlertSheetQueue::~AlertSheetQueue() = default;

void AlertSheetQueue::enqueue(const AlertRequest& request) {
    pending_.push_back(request);
    if (current_ == nullptr) showNext();
}

void AlertSheetQueue::showNext() {
    if (pending_.empty() || window_ == nullptr) return;
    auto* sheet = new AlertSheet(pending_.front(), window_);
    pending_.pop_front();
    current_ = sheet;
    // The next request comes up once this sheet is gone, from the event loop.
    connect(sheet, &QDialog::finished, this, [this] {
        // The finished sheet still exists at this point, so the guarded pointer has not become
        // null by itself.
        current_ = nullptr;
        QMetaObject::invokeMethod(this, &AlertSheetQueue::showNext, Qt::QueuedConnection);
    });
    sheet->open();
    Q_EMIT sheetShown(sheet);
}

} // namespace vz
