#pragma once
// The questions and error reports the application puts to the user outside alert sheets:
// errors of opening and saving, the read-only offer for a document in use, the unsaved-changes
// question and the file choosers. One object serves the whole application; tests put in
// their own to answer without a person. Every text is shown as plain text.

#include <QString>

class QWidget;

namespace vz {

class UserPrompts {
public:
    enum class SaveChoice { Save, Discard, Cancel };

    virtual ~UserPrompts() = default;
    // An error the user must know about (a document that cannot be opened or saved).
    virtual void presentError(QWidget* parent, const QString& title, const QString& message);
    // A document that can only be opened for viewing: true for "Open Read-Only".
    virtual bool offerReadOnlyOpening(QWidget* parent, const QString& message);
    // A document with unsaved changes is being closed.
    virtual SaveChoice askToSaveChanges(QWidget* parent, const QString& documentName);
    // Empty when the user cancels.
    virtual QString chooseFileToOpen(QWidget* parent);
    virtual QString chooseFileToSave(QWidget* parent, const QString& suggestedPath);
};

} // namespace vz
