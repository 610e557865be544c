#pragma once
// Buttons that open a menu of options instead of acting themselves, built afresh from the
// current settings on every press (mouse, or Space and Return from the keyboard); an item's
// data carries the value its action stores and the current choice is checked.
//
// - DebtGearButton: the debt pane's switch between its simple and complex view and the
//   document's "alwaysUseComplexDebtView" preference.
// - PaymentPlanFilterButton: which of the payment plan's transactions the ledger lists.
// - DateFilterButton and its three kinds: a period, an explicit date range (the date-range
//   editor) or no range, stored in a date-filter dictionary of the document; a status line
//   shows the active range and the owner is called back after every change. Without a
//   document the buttons do nothing.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include "platform/Day.h"

class QComboBox;
class QMenu;

namespace vz {

class Document;
class TransactionFilters;

// Builds its menu on every press and shows it as the button's contextual menu.
class OptionMenuButton : public QPushButton {
    Q_OBJECT

public:
    explicit OptionMenuButton(const QString& text = {}, QWidget* parent = nullptr);
    // The menu as the next press shows it (the caller owns it); null when none.
    virtual QMenu* contextMenu() = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showMenu();
};

// What the gear button needs of the debt pane.
class DebtViewSwitcher {
public:
    virtual ~DebtViewSwitcher() = default;
    virtual bool displayingComplexView() const = 0;
    virtual bool debtIsComplex() const = 0;
    virtual void chooseSimple() = 0;
    virtual void chooseComplex() = 0;
    virtual Document* document() const = 0;
};

class DebtGearButton : public OptionMenuButton {
    Q_OBJECT

public:
    explicit DebtGearButton(QWidget* parent = nullptr);
    DebtViewSwitcher* debtViewController() const { return pane_; }
    void setDebtViewController(DebtViewSwitcher* pane) { pane_ = pane; }
    QMenu* contextMenu() override;
    // Tag 1: prefer the simple view; tag 0: always the complex view (and switch to it).
    void toggleComplexity(int tag);

private:
    DebtViewSwitcher* pane_ = nullptr;
};

class PaymentPlanFilterButton : public OptionMenuButton {
    Q_OBJECT

public:
    explicit PaymentPlanFilterButton(QWidget* parent = nullptr);
    TransactionFilters* filters() const { return filters_; }
    void setFilters(TransactionFilters* filters) { filters_ = filters; }
    QWidget* statusViewer() const { return statusViewer_; }
    void setStatusViewer(QWidget* viewer) { statusViewer_ = viewer; }
    QMenu* contextMenu() override;
    void changeFilter(int tag);

private:
    TransactionFilters* filters_ = nullptr;
    QPointer<QWidget> statusViewer_;
};

class DateFilterButton : public OptionMenuButton {
    Q_OBJECT

public:
    using Callback = std::function<void(DateFilterButton& button)>;
    // One period of the menu: its title and the "rangeFilter" it stores.
    struct Entry {
        QString label;
        int value;
    };

    explicit DateFilterButton(QWidget* parent = nullptr);

    Document* document() const { return document_; }
    void setDocument(Document* document) { document_ = document; }
    QString dateFilterKey() const { return key_; }
    // Stores the key; the status follows on the next pass of the event loop.
    void setDateFilterKey(const QString& key);
    // Where the status text goes: an object with a "title" property (a gradient bar).
    QObject* statusViewer() const { return statusViewer_; }
    void setStatusViewer(QObject* viewer) { statusViewer_ = viewer; }
    void setTarget(QObject* target, Callback callback);

    virtual std::vector<Entry> filterMenuContents() const { return {}; }
    QMenu* contextMenu() override { return dateFilterMenu(); }
    QMenu* dateFilterMenu();
    void updateStatusViewer();
    // The status text for a range (empty without dates).
    static QString statusText(std::optional<Day> start, std::optional<Day> end);

    void changeFilter(int value);
    void changeDateRange();
    void clearDateRangeFilter();
    // The range editor's accept: its dates (either may be none) become the range.
    void dateRangeChanged(std::optional<Day> start, std::optional<Day> end);

private:
    void callBack();

    Document* document_ = nullptr;
    QString key_;
    QPointer<QObject> statusViewer_;
    QPointer<QObject> target_;
    bool hasTarget_ = false;
    Callback callback_;
};

class TransactionFilterButton : public DateFilterButton {
    Q_OBJECT

public:
    using DateFilterButton::DateFilterButton;
    std::vector<Entry> filterMenuContents() const override;
};

class ChartFilterButton : public DateFilterButton {
    Q_OBJECT

public:
    using DateFilterButton::DateFilterButton;
    QComboBox* chartSelectorButton() const { return chartSelector_; }
    void setChartSelectorButton(QComboBox* selector) { chartSelector_ = selector; }
    std::vector<Entry> filterMenuContents() const override;

private:
    QPointer<QComboBox> chartSelector_;
};

class HistoricalReportFilterButton : public DateFilterButton {
    Q_OBJECT

public:
    using DateFilterButton::DateFilterButton;
    std::vector<Entry> filterMenuContents() const override;
};

} // namespace vz
