#pragma once
// The common base of the scheduled items that move one fixed "amount" per occurrence: incomes
// and expenses (no entity of its own; each record is an "Income" or an "Expense").
//
// - Yearly amount: the amount times the occurrences per year; the share of the yearly total of
//   the item's kind (archived items included), as a number, a tooltip text and the slice the
//   interface draws as a small pie (a total not above 0.01 gives the share 0 and no slice).
// - Upcoming amount: the occurrences from today up to today plus "snapshotDuration" days,
//   counted once per change of the amount or the rule and kept in "amountToEndOfMonth" with
//   undo registration off, so lists total it without stepping schedules. Never written inside
//   a report object context.
// - Export: seven columns shared by incomes and expenses.
// - An item of amount zero is gray and "inactive"; it cannot be unarchived while its account
//   is archived; amounts below zero are refused.

#include <optional>

#include <QColor>
#include <QString>
#include <QStringList>

#include "model/ActionObject.h"

namespace vz {

class MonthlyObject : public ActionObject {
    VZ_RECORD_CLASS(MonthlyObject, ActionObject)

public:
    static constexpr char kClassName[] = "MonthlyObject";
    static void declareKeys(RecordKeyTable& keys);

    // The keys whose change refreshes the upcoming amount (the repeat rule and "amount").
    static const QStringList& refreshKeys();

    Decimal amount() const { return decimalValueOrZero(QStringLiteral("amount")); }
    Decimal amountOnDate(Day date) const {
        (void)date;
        return amount();
    }
    Decimal transactionAmount() const override { return amount(); }

    // ---- yearly amounts and shares
    // "amount" times the occurrences per year (narrowed to single precision); not rounded.
    Decimal yearlyAmount() const;
    // The sum of yearlyAmount over every record of the entity (archived ones included).
    static Decimal yearlyTotalInContext(const QString& entityName, Context* context);
    // The item's share of its kind's yearly total; 0.0 unless loaded or when the total is not
    // above 0.01.
    double percentageOfTotal() const;
    // The share as a tooltip ("12.50% of income"); none unless loaded.
    std::optional<QString> percentageOfTotalToolTip() const;
    // The slice of the share pie: its fraction of the whole, its start angle in degrees (90 for
    // the first item in display order, each next one starting where the ones before it end)
    // and the item's colour. None unless loaded or when the total is not above 0.01.
    struct PieSlice {
        double percentage = 0.0;
        double startAngle = 90.0;
        QColor color;
    };
    std::optional<PieSlice> percentageOfTotalSlice() const;
    // The same slice against another total: the items before this one in display order, and
    // this one, over `total`; none unless loaded, when the item is not found or the total is
    // not above 0.01.
    std::optional<PieSlice> sliceAgainstTotal(float total) const;
    // "12.50% of income": above 1.01 ">100%", from 0.999 to 1.01 "100%", not a number "0.00%".
    static QString formatPercentage(double share, const QString& label);
    // The pie label of the kind ("of income", "of expenses"); the base raises.
    virtual QString pieWidgetString() const;
    // The balance of the item's account or payment source; the base raises.
    virtual Decimal getBalance() const;

    // ---- upcoming amount
    // The occurrences from today up to `limit` (inclusive), each counted once; none unless loaded.
    std::optional<Decimal> amountUntil(Day limit);
    void refreshUpcomingAmount() override;

    // ---- transactions created from the item
    // The newest of the current (not planned) transactions of the largest / smallest amount.
    ManagedObject* maxTransaction() const { return transactionWithAmountFilter(true); }
    ManagedObject* minTransaction() const { return transactionWithAmountFilter(false); }
    ManagedObject* transactionWithAmountFilter(bool largest) const;
    // Whether a created transaction counts: not a planned one (incomes: deposits only).
    virtual bool isCurrentTransaction(const ManagedObject& transaction) const;

    // ---- presentation, archiving, validation
    QColor activeColor() const override;
    std::optional<QString> tooltip() const override;
    bool canBeUnarchivedWithReason(QString* reason) const override;

    // ---- export
    QStringList exportColumns() const override;
    static QStringList exportHeaders();
    // The item's account or payment source (the record under "account" for incomes).
    virtual ManagedObject* accountRecord() const { return toOne(QStringLiteral("account")); }

    // ---- life cycle
    void setDefaultOrder() override;
    void awakeFromFetch() override;
    void didChangeValue(const QString& key) override;

protected:
    // Gives a new item its default account (incomes: the document's default bank account).
    virtual void assignDefaultAccount() { setDefaultAccount(); }
    // The report row keys every run row of an income or expense shares.
    static QString unmappedOption() { return QStringLiteral("unmappedEventDate"); }
    // The advance sheet's row for one due occurrence: the item's amount on that day, under its
    // account and event names, in `color`, a credit or a debit.
    AdvanceRow advanceRowForDateInfo(const DateInfo& info, const QColor& color, bool credit);
};

} // namespace vz
