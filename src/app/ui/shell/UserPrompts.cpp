/*
 * Asks through modal message boxes and file dialogs: a call blocks until the user answers and
 * returns the answer, leaving the action to the caller. Nothing is kept between calls. Dismissing
 * a question gives the answer that changes nothing: no read-only opening, a cancelled close or an
 * empty path.
 */
#include "app/ui/shell/UserPrompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace vz {

namespace {

const QString kDocumentFilter = QStringLiteral("Vedazaz documents (*.der3)");

} // namespace

void UserPrompts::presentError(QWidget* parent, const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // The title is repeated in the text because macOS shows no window title on a message box.
    box.setText(title + QStringLiteral("\n\n") + message);
    box.exec();
}

bool UserPrompts::offerReadOnlyOpening(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Document in use"), message, QMessageBox::NoButton,
                    parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* readOnly = box.addButton(QStringLiteral("Open Read-Only"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(readOnly);
    box.exec();
    // An added button has no standard code for exec to return, so the clicked button itself is
    // compared.
    return box.clickedButton() == readOnly;
}

UserPrompts::SaveChoice UserPrompts::askToSaveChanges(QWidget* parent, const QString& documentName) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Unsaved changes"),
                    QStringLiteral("Do you want to save the changes you made in the document \u201c%1\u201d?")
                        .arg(documentName),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Your changes will be lost if you don't save them."));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveChoice::Save;
    case QMessageBox::Discard:
        return SaveChoice::Discard;
    // Escape ends up here too, so only an explicit Discard gives up the changes.
    default:
        return SaveChoice::Cancel;
    }
}

QString UserPrompts::chooseFileToOpen(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), {}, kDocumentFilter);
}

QString UserPrompts::chooseFileToSave(QWidget* parent, const QString& suggestedPath) {
    QString path =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), suggestedPath, kDocumentFilter);
    // An empty path must stay empty, or a cancelled dialog would yield a file named just .der3; a
    // typed plan becomes plan.der3.
    if (!path.isEmpty() && !path.endsWith(QLatin1String(".der3"))) path += QLatin1String(".der3");
    return path;
}

} // namespace vz
