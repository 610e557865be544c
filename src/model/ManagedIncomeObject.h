#pragma once
// An income (entity "Income"): a scheduled deposit of a fixed amount into one bank account,
// which also funds the account's budgets. It holds one funding source per budget of its
// account (none for other accounts'); the primary budget's source holds what the others
// leave, and the shares always add up to the income's amount:
// - a raise goes to the primary share; a cut is taken from the shares in order, the primary
//   share first;
// - moving the income to another account replaces all its sources in one undo step, the new
//   primary source holding the whole amount.
//
// In a run the income deposits its amount, then, for the budgets it funds (last source to
// first, so the primary one comes last), withdraws each share from the account's free money.
// A budget capped in runs gets at most what it may still receive (never below zero); what it
// cannot take goes to the primary budget's notational "Reserving funds" row. The cap is
// recorded per funding source, unmapped date and day index, so a repeated step reuses it.
// The stored shares never change in a run.

#include <cstdint>
#include <vector>

#include "model/BudgetFunder.h"
#include "model/MonthlyObject.h"

namespace vz {

class ManagedFundingSourceObject;
class EnvelopeOwner;
class RunAccount;

class ManagedIncomeObject : public MonthlyObject, public BudgetFunder {
    VZ_RECORD_CLASS(ManagedIncomeObject, MonthlyObject)

public:
    static constexpr char kClassName[] = "ManagedIncomeObject";
    static constexpr char kEntityName[] = "Income";
    static void declareKeys(RecordKeyTable& keys);

    ManagedObject* account() const { return toOne(QStringLiteral("account")); }

    // ---- amount and account
    void setAmount(const Value& amount);
    void setAccount(const Value& account);
    // In a document's own context an income needs an account ("No account specified").
    bool validateAccount(Value& value, std::optional<Error>& error);

    // ---- funding sources
    std::vector<ManagedFundingSourceObject*> sortedFundingSources() const;
    // The first source (in the relationship's order) whose budget is primary; null when none.
    ManagedFundingSourceObject* defaultFundingSource() const;
    ManagedFundingSourceObject* fundingSourceForEnvelope(const ManagedBudgetObject* budget) const;
    void addFundingSourceForEnvelope(ManagedBudgetObject* budget) override;
    void removeFundingSourceForEnvelope(ManagedBudgetObject* budget) override;
    void addFundingSourcesForAccount(ManagedObject* account);
    void removeFundingSourcesForAccount(ManagedObject* account);

    // ---- run
    void initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) override;
    using ActionObject::initializeForReportWithSortOrder;
    void didChangeValue(const QString& key) override;
    // No didChangeValue of this class or above it reacts to "nextDate": a step in a run sends
    // nothing.
    void didStepNextDate() override {}
    // Sent by a funding source whose budget changed.
    void fundingSourceChanged() { runFields_.reset(); }
    void depositFundsOnDate(Day date);
    void performActionOnDateInto(Day date, int sortOrder, const ValueMap& options, ReportRows& rows) override;
    AdvanceRows advancingCallbackWithDateInfo(const DateInfo& info) override;

    // ---- names, presentation, export
    QString pieWidgetString() const override { return QStringLiteral("of income"); }
    Decimal getBalance() const override;
    bool isCurrentTransaction(const ManagedObject& transaction) const override;
    std::vector<QStringList> exportRows() const override;
    static QString exportSectionHeader() { return QStringLiteral("Income"); }
    static Decimal yearlyTotalInContext(Context* context) {
        return MonthlyObject::yearlyTotalInContext(QString::fromLatin1(kEntityName), context);
    }
    static Day nextDateForAccount(ManagedObject* account, Context* context) {
        return ActionObject::nextDateForAccount(QString::fromLatin1(kEntityName), account, context);
    }

private:
    // What each event of a run reads of the income, its account and its funding sources
    // besides the money: taken at the first event in a report object context and dropped when
    // the run starts again or "name", "amount", "account" or "fundingSources" changes (the
    // account's name is constant in a run), or a source has another budget. The sources' part
    // is also taken again when a source or its budget was written since.
    struct RunSource {
        ManagedFundingSourceObject* source = nullptr;
        ManagedBudgetObject* budget = nullptr; // null: the source funds nothing
        std::uint64_t sourceWrites = 0;        // the records' attribute write counts when taken
        std::uint64_t budgetWrites = 0;
        OptionalString name;
        OptionalString fundingEvent; // "Funding <budget>"
        Decimal share;               // the source's amount
        bool primary = false;        // the budget is primary
        bool capped = false;         // the budget is capped in runs
    };
    struct RunFields {
        RunAccount* runner = nullptr;
        EnvelopeOwner* owner = nullptr;
        // The rows' strings, boxed once.
        OptionalString account;
        OptionalString event;
        OptionalString name;
        OptionalString entity;
        OptionalString reserving;
        Decimal amount;
        // The amount as a row holds it, when it fits the row's word (no box); else none.
        OptionalDecimal rowAmount;
        // The sources in sortedFundingSources order reversed (the order a turn funds them in).
        std::vector<RunSource> sources;
    };
    const RunFields& runFields();
    std::vector<RunSource> readRunSources() const;
    static bool runSourcesCurrent(const std::vector<RunSource>& sources);
    std::optional<RunFields> runFields_;

    RunAccount* runAccount() const;
    EnvelopeOwner* accountOwner() const;
};

} // namespace vz
