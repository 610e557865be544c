#pragma once
// One event record of a payment-plan run. Scheduled items write the rows when they act; the
// run completes them with running totals, snapshots and a display order. Every key is a named
// field; an empty optional is an absent key. value(key) / setValue(key, value) address the
// same fields by key for tables, exports and archives: decimals, days, strings, booleans and
// integers as themselves, colours as [red, green, blue, alpha] lists of numbers in 0..1, the
// interest dictionary as a map, the debt snapshot as a list (the starting debt, then one map
// {"name", "balance", "color"} per debt).

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>

#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Value.h"
#include "platform/store/StoreTypes.h"

namespace vz {

// The debts' balances when a row was made; rows of one stretch share one snapshot.
struct DebtSnapshot {
    struct Entry {
        QString name;
        Decimal balance;
        QColor color;
        bool operator==(const Entry&) const = default;
    };
    Decimal startingDebt;
    std::vector<Entry> debts;
    bool operator==(const DebtSnapshot&) const = default;
};

struct ReportRow {
    // The record that acted (not a key): the run finds it again by identifier.
    ObjectId actor;

    // Written by the items.
    std::optional<Day> date;
    std::optional<Day> unmappedEventDate;
    std::optional<QString> event;
    std::optional<QString> originalEvent;
    std::optional<QString> account;
    std::optional<QStringList> associatedAccounts;
    std::optional<QString> entity;
    std::optional<QString> nameLookup;
    std::optional<Decimal> amount;
    std::optional<Decimal> startBalance;
    std::optional<Decimal> finalBalance;
    std::optional<Decimal> accountStartBalance;
    std::optional<Decimal> accountFinalBalance;
    std::optional<bool> isVisible;
    std::optional<bool> isDebt;
    std::optional<bool> isActiveDebt;
    std::optional<bool> isIncome;
    std::optional<bool> isExpense;
    std::optional<bool> isTransfer;
    std::optional<bool> isTransferWithdrawal;
    std::optional<bool> isTransferDeposit;
    std::optional<bool> isFunding;
    std::optional<bool> isBudget;
    std::optional<bool> isNotational;
    std::optional<bool> paidFromDebt;
    std::optional<Decimal> interest;
    std::optional<std::map<QString, Decimal>> interestDictionary; // line-item name to interest
    std::optional<Decimal> interimBalance;
    std::optional<Decimal> debtPayment;
    std::optional<Decimal> minimumFee;
    std::optional<Decimal> overpayment;
    std::optional<bool> hasOverpayment;
    std::optional<Decimal> amountTowardsPrincipal;
    std::optional<Decimal> interestToDate;
    std::optional<Decimal> amountToDate;
    std::optional<Decimal> amountTowardsPrincipalToDate;
    std::optional<Decimal> overpaymentsToDate;
    std::optional<Decimal> escrowAmount;
    std::optional<Decimal> additionalFees;
    std::optional<Decimal> availableCredit;
    std::optional<Decimal> totalDebtsDelta;
    std::optional<Decimal> totalAvailableCreditDelta;
    std::optional<bool> paidOff;
    std::optional<std::int64_t> debt_order;
    std::optional<QColor> debt_color;
    std::optional<QString> icalString;
    std::optional<QString> icalAmntString;
    std::optional<QColor> amountColor;
    std::optional<QColor> debtPaymentColor;
    std::optional<QColor> interestColor;
    std::optional<QColor> interestToDateColor;
    std::optional<QColor> totalInterestToDateColor;
    std::optional<QColor> amountTowardsPrincipalColor;
    std::optional<QColor> amountTowardsPrincipalToDateColor;
    std::optional<QColor> totalAmountTowardsPrincipalToDateColor;
    std::optional<QColor> amountToDateColor;
    std::optional<QColor> totalAmountToDateColor;
    std::optional<QColor> dateColor;
    std::optional<QColor> eventColor;

    // Added by the run.
    std::optional<Decimal> totalInterestToDate;
    std::optional<Decimal> totalAmountToDate;
    std::optional<Decimal> totalAmountTowardsPrincipalToDate;
    std::optional<Decimal> totalOverpaymentsToDate;
    std::optional<Decimal> initialBalance;
    std::optional<Decimal> percentOutstanding;
    std::optional<Decimal> totalDebtsCalculator;
    std::optional<Decimal> totalDebts;
    std::optional<Decimal> totalAvailableCreditCalculator;
    std::optional<Decimal> totalAvailableCredit;
    std::optional<Decimal> totalFunds;
    std::optional<Decimal> netWorth;
    std::shared_ptr<const DebtSnapshot> debtSnapshot;
    std::optional<std::int64_t> order;
    std::optional<bool> outOfMoney;

    // Every key of a row, in the order above.
    static const QStringList& keys();
    // The value under a key; null when absent or not a row key.
    Value value(const QString& key) const;
    // Sets a key from a value of its type; null clears it. False (nothing changed) for a key
    // that is not a row key or a value of the wrong type.
    bool setValue(const QString& key, const Value& value);
    // The keys that are present, in key order.
    QStringList presentKeys() const;

    bool operator==(const ReportRow&) const;
};

using ReportRows = std::vector<ReportRow>;

// Colours as values: [red, green, blue, alpha], numbers in 0..1.
Value colorValue(const QColor& color);
std::optional<QColor> colorFromValue(const Value& value);

} // namespace vz
