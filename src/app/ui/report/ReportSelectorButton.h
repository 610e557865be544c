#pragma once
// The report pane's plan selector: a button showing the chosen payoff order's name, whose menu
// (opened by the mouse, or Space and Return) repeats the chosen plan as its first item, then
// groups orders 0 to 20 by speed into "Better performing scenarios", "Worse performing
// scenarios" and "Indeterminate scenarios", and ends with the minimum-only plan (order 21).
// The initial order is the document's "lastReported" (1 when absent or out of range).

#include <QPushButton>

class QAction;
class QMenu;

namespace vz {

class Document;

class ReportSelectorButton : public QPushButton {
    Q_OBJECT

public:
    explicit ReportSelectorButton(Document& document, QWidget* parent = nullptr);

    Document& document() const { return *document_; }
    // The chosen payoff order, 0 to 21.
    int reportIndex() const noexcept { return reportIndex_; }
    // Chooses an order (one outside 0 to 21 counts as 1): the first menu item and the title
    // show its name; reportChosen follows.
    void chooseReport(int order);
    // The menu's first item, carrying the chosen order's name and order.
    QAction* selectedMenuItem() const { return selectedMenuItem_; }
    // Wide enough for the longest plan name, so the layout does not move when the choice does.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void reportChosen(int order);

private:
    QMenu* constructMenu(int initialOrder);

    Document* document_;
    QAction* selectedMenuItem_ = nullptr;
    int reportIndex_ = 1;
};

} // namespace vz
