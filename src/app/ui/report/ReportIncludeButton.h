#pragma once
// The report pane's button that chooses which rows the report table shows: a menu built on
// every press (mouse, or Space and Return) from the document's current choices, with a
// submenu per kind of scheduled item and one of the funding sources, the whole-report choices
// and the colour-coding switch. Each group's submenu starts with a switch for the whole group.
// After every choice the pane is told (choicesChanged) to filter its rows again.

#include <QPushButton>

#include "widgets/kit/OptionButtons.h"

class QMenu;

namespace vz {

class Document;

class ReportIncludeButton : public OptionMenuButton {
    Q_OBJECT

public:
    explicit ReportIncludeButton(Document& document, QWidget* parent = nullptr);

    Document& document() const { return *document_; }
    // The menu as the next press shows it; the caller owns it. Building it gives every listed
    // item an entry (included) in the document's choices.
    QMenu* contextMenu() override;

Q_SIGNALS:
    // A choice changed the filter or the colour coding: the pane recomputes its visible rows.
    void choicesChanged();

private:
    template <class F> void apply(F&& choice);

    Document* document_;
};

} // namespace vz
