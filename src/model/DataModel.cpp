/*
 * Declares the stored schema as chained calls on one ModelBuilder: scheduled items first, then
 * payment sources, envelopes, transactions and the named fetch templates. Entities, parents and
 * inverse relationships are linked by plain strings, so a renamed entity or key has to change
 * wherever another declaration or a predicate spells it. Where a relationship names an inverse,
 * the other entity declares the matching side, and the delete rules on the two sides together
 * decide what disappears with a record. build() runs the declaring functions on a new builder, and
 * shared() keeps one such result for the whole process.
 */
#include "model/DataModel.h"

namespace vz {

namespace {

using T = AttributeType;
using R = DeleteRule;
using P = TemplatePredicate;
using O = TemplateOperand;

// Goes after the default value in attribute(), so a transient attribute without a default still
// needs an explicit {} before it.
constexpr EntityBuilder::Options kTransient = EntityBuilder::kTransient;

// Every attribute is optional in the model; the record classes' validation decides which
// values a save needs. Booleans default to false (so that `archived == false` also matches new
// records), except "liquid", which defaults to true. Days are held as Day values.

void declareScheduledItems(ModelBuilder& b) {
    // Root of incomes, expenses and transfers, and through PaymentSource of accounts and debts
    // too, so an attribute added here appears on all of them. Deleting an item keeps the
    // transactions it created; only their "creator" is emptied.
    b.entity("ActionItem", "ActionObject")
        .setAbstract()
        .attribute("name", T::String)
        .attribute("order", T::Integer32)
        .attribute("archived", T::Boolean, false)
        .attribute("colorData", T::Binary)
        .attribute("autoArchive", T::Boolean, false)
        .attribute("mapEventDateToIncome", T::Boolean, false)
        .attribute("recentAction", T::Boolean, false)
        .attribute("lastAppliedDate", T::Day)
        .attribute("url", T::String)
        .attribute("nextDate", T::Day)
        // A new item repeats daily, every 1 day, before it is ever saved and reopened.
        .attribute("repeatRule", T::Integer32, 0)
        .attribute("customRepeatRule", T::Integer32, 0)
        .attribute("repeatMultiplier", T::Integer32, 1)
        .attribute("daysOfWeek", T::Integer32)
        .attribute("daysOfMonth", T::Integer32)
        .attribute("monthsOfYear", T::Integer32)
        .attribute("closestWeekday", T::Integer32)
        .attribute("ends", T::Integer32)
        .attribute("endDate", T::Day)
        .attribute("repeatTimes", T::Decimal)
        .attribute("dayIndex", T::Integer32) // stored, so a reopened schedule keeps its chosen slot
        .attribute("mappedEventDate", T::Day)
        .toMany("createdTransactions", "Transaction", "creator", R::Nullify);

    // Funding sources go with their income, while the account merely loses it from "incomes".
    b.entity("Income", "ManagedIncomeObject", "ActionItem")
        .attribute("amount", T::Decimal)
        .attribute("amountToEndOfMonth", T::Decimal)
        .toOne("account", "Account", "incomes", R::Nullify)
        .toMany("fundingSources", "FundingSource", "income", R::Cascade);

    // The target is the abstract PaymentSource, so an expense can be paid from an account or a
    // debt through the same key.
    b.entity("Expense", "ManagedExpenseObject", "ActionItem")
        .attribute("amount", T::Decimal)
        .attribute("amountToEndOfMonth", T::Decimal)
        .toOne("paymentSource", "PaymentSource", "expenses", R::Nullify);

    // Both ends lead to Account, so each needs an inverse of its own; with a shared one an account
    // could not tell outgoing transfers from incoming ones. A debt cannot be either end.
    b.entity("Transfer", "ManagedTransferObject", "ActionItem")
        .attribute("amount", T::Decimal)
        .attribute("overtransfer", T::Integer32)
        .toOne("fromAccount", "Account", "transfersFrom", R::Nullify)
        .toOne("toAccount", "Account", "transfersTo", R::Nullify);
}

void declarePaymentSources(ModelBuilder& b) {
    // "expenses" sits here because it is the inverse of Expense's "paymentSource", which may hold
    // either kind of source. Deleting the source leaves its expenses in place without one.
    b.entity("PaymentSource", "ManagedPaymentSourceObject", "ActionItem")
        .setAbstract()
        .attribute("reconciliationDate", T::Day)
        .toMany("expenses", "Expense", "paymentSource", R::Nullify);

    // Deleting an account takes its budgets along, and each budget in turn its transactions and
    // funding sources. Debts, incomes and transfers survive with an empty account link.
    // "secondaryFunding" names no inverse, so an account does not list those that fall back on it.
    // "overdraftAPR" has no default, unlike "apr", which starts at 0.
    b.entity("Account", "ManagedAccountObject", "PaymentSource")
        .attribute("liquid", T::Boolean, true)
        .attribute("apr", T::Decimal, Decimal(0))
        .attribute("overdraftAPR", T::Decimal)
        .attribute("aprCompounding", T::Integer32, 0)
        .attribute("annualFee", T::Decimal, Decimal(0))
        .attribute("minimumBalance", T::Decimal, Decimal(0))
        .toMany("envelopes", "Budget", "account", R::Cascade)
        .toMany("debts", "Debt", "account", R::Nullify)
        .toMany("incomes", "Income", "account", R::Nullify)
        .toMany("transfersFrom", "Transfer", "fromAccount", R::Nullify)
        .toMany("transfersTo", "Transfer", "toAccount", R::Nullify)
        .toOne("secondaryFunding", "Account", {}, R::Nullify);

    // "envelopes" leads to LineItem here but to Budget on an account, so code using that key must
    // know which source it holds. Line items are deleted with the debt. "annualFee" has no
    // default, whereas the account's starts at 0.
    b.entity("Debt", "ManagedDebtObject", "PaymentSource")
        .attribute("isRevolving", T::Boolean, false)
        .attribute("creditLimit", T::Decimal)
        .attribute("annualFee", T::Decimal)
        .attribute("escrowAmount", T::Decimal)
        .attribute("enforcedMinimumPayment", T::Decimal)
        .attribute("maximumPayment", T::Decimal)
        .attribute("minimumComposition", T::Integer32)
        .attribute("minimumFeeRounding", T::Integer32)
        .attribute("billingPeriod", T::Decimal)
        .attribute("gracePeriods", T::Integer32)
        .attribute("envelopeOrder", T::Integer32)
        .attribute("amountToEndOfMonth", T::Decimal)
        .toOne("account", "Account", "debts", R::Nullify)
        .toMany("envelopes", "LineItem", "debt", R::Cascade)
        .toOne("purchaseEnvelope", "LineItem", {}, R::Nullify);
}

void declareEnvelopes(ModelBuilder& b) {
    // A transaction hangs on up to two envelopes, and both links cascade. If one has A as
    // "envelope" and B as "destinationEnvelope", deleting B alone deletes the transaction, so it
    // vanishes from A as well. Envelopes do not derive from ActionItem, which is why name, order
    // and archived are declared again.
    b.entity("Envelope", "ManagedEnvelopeObject")
        .setAbstract()
        .attribute("name", T::String)
        .attribute("order", T::Integer32)
        .attribute("archived", T::Boolean, false)
        .toMany("transactions", "Transaction", "envelope", R::Cascade)
        .toMany("recipientTransactions", "Transaction", "destinationEnvelope", R::Cascade)
        .toMany("transactionLineItems", "TransactionLineItem", "destinationEnvelope", R::Cascade);

    b.entity("Budget", "ManagedBudgetObject", "Envelope")
        .attribute("primaryEnvelope", T::Boolean, false)
        .attribute("maximum", T::Decimal)
        .attribute("capType", T::Integer32)
        .attribute("balance", T::Decimal)
        .toOne("account", "Account", "envelopes", R::Nullify)
        .toMany("fundingSources", "FundingSource", "envelope", R::Cascade);

    // The targets of "rates" and "minimumFees" are declared by the loop below, whose pairs must
    // repeat these two keys as inverses.
    b.entity("LineItem", "ManagedLineItem", "Envelope")
        .attribute("amount", T::Decimal)
        .attribute("sunsetDate", T::Day)
        .toOne("debt", "Debt", "envelopes", R::Nullify)
        .toMany("rates", "Rate", "envelope", R::Cascade)
        .toMany("minimumFees", "MinimumPayment", "envelope", R::Cascade)
        .toOne("sunsetDestination", "LineItem", {}, R::Nullify);

    // Two schedules with the same keys; the entity name tells them apart.
    for (const auto& [entity, inverse] :
         {std::pair{"Rate", "rates"}, std::pair{"MinimumPayment", "minimumFees"}}) {
        // Runs once as Rate with inverse "rates" and once as MinimumPayment with inverse
        // "minimumFees". Both use the same record class, so an attribute added here reaches both
        // entities, and a cast cannot distinguish their records.
        b.entity(entity, "ManagedRateObject")
            .attribute("startDate", T::Day)
            .attribute("apr", T::Decimal)
            .attribute("monthlyFee", T::Decimal)
            .attribute("composition", T::Integer32)
            .attribute("interestAccrued", T::Boolean, false)
            .attribute("archived", T::Boolean, false)
            .toOne("envelope", "LineItem", inverse, R::Nullify);
    }

    // Joins one income to one budget. Deleting either side deletes the join, while deleting the
    // join leaves both in place. "envelope" is narrowed to Budget, so a line item cannot be funded
    // this way.
    b.entity("FundingSource", "ManagedFundingSourceObject")
        .attribute("name", T::String)
        .attribute("amount", T::Decimal, Decimal(0))
        .toOne("income", "Income", "fundingSources", R::Nullify)
        .toOne("envelope", "Budget", "fundingSources", R::Nullify);
}

void declareTransactions(ModelBuilder& b) {
    // Links upwards to envelopes and creator are nullified, so deleting a transaction leaves those
    // alone; its splits and line items are its own parts and go with it. "newlyApplied" is an
    // ordinary attribute, although the similar "newlyAdded" is transient.
    b.entity("Transaction", "ManagedTransactionObject")
        .attribute("type", T::Integer32)
        .attribute("amount", T::Decimal, Decimal(0))
        .attribute("originalAmount", T::Decimal)
        .attribute("minimumAmount", T::Decimal)
        .attribute("escrowAmount", T::Decimal)
        .attribute("annualFeeAmount", T::Decimal)
        .attribute("date", T::Day)
        .attribute("eventDate", T::Day)
        .attribute("future", T::Boolean, false)
        .attribute("fromPaymentPlan", T::Boolean, false)
        .attribute("cleared", T::Integer32)
        .attribute("name", T::String)
        .attribute("memo", T::Binary)
        .attribute("checkNumber", T::Integer32)
        .attribute("order", T::Integer32)
        .attribute("newlyApplied", T::Boolean, false)
        .attribute("newlyAdded", T::Boolean, false, kTransient)
        .attribute("hasFundsToApply", T::Integer32, {}, kTransient)
        .attribute("probableFundsToApply", T::Integer32, {}, kTransient)
        .attribute("canApplyTransaction", T::Boolean, false, kTransient)
        .attribute("loaded", T::Boolean, false, kTransient)
        .attribute("receipt", T::String)
        .toOne("envelope", "Envelope", "transactions", R::Nullify)
        .toOne("destinationEnvelope", "Envelope", "recipientTransactions", R::Nullify)
        .toOne("creator", "ActionItem", "createdTransactions", R::Nullify)
        .toMany("splits", "SplitRecord", "parent", R::Cascade)
        .toMany("transactionLineItems", "TransactionLineItem", "transaction", R::Cascade);

    // Only line items are ever the destination of a share; declared against envelopes so
    // that every envelope has "transactionLineItems".
    b.entity("TransactionLineItem", "ManagedTransactionLineItemObject")
        .attribute("amount", T::Decimal)
        .attribute("order", T::Integer32)
        .toOne("destinationEnvelope", "Envelope", "transactionLineItems", R::Nullify)
        .toOne("transaction", "Transaction", "transactionLineItems", R::Nullify);

    // A split record has exactly one of "parent" and "splitParent".
    b.entity("SplitRecord", "ManagedSplitRecord")
        .attribute("name", T::String)
        .attribute("amount", T::Decimal, Decimal(0))
        .attribute("order", T::Integer32)
        .toOne("parent", "Transaction", "splits", R::Nullify)
        .toOne("splitParent", "SplitRecord", "splits", R::Nullify)
        .toMany("splits", "SplitRecord", "splitParent", R::Cascade);

    // One per store: the keyed archive of the document's metadata dictionary.
    b.entity("MetaData", "ManagedVedazazObject").attribute("data", T::Binary);
}

std::shared_ptr<const P> predicate(P p) {
    return std::make_shared<const P>(std::move(p));
}

// The value is fixed when the model is built, so a template made only of these needs no variables
// from its caller.
P equals(const char* key, Value v) {
    return P::compare(O::keyPath(key), P::Operator::Equal, O::value(std::move(v)));
}
// Leaves the right side open until the template is used; the variable name must match the caller's
// exactly, including case.
P equalsVariable(const char* key, const char* variable) {
    return P::compare(O::keyPath(key), P::Operator::Equal, O::variable(variable));
}
// Tests no record key, so the answer is the same for every record: it acts as a switch inside an
// anyOf.
P variableEquals(const char* variable, Value v) {
    return P::compare(O::variable(variable), P::Operator::Equal, O::value(std::move(v)));
}

// `(flag == true OR $flag == false) AND (archived == false OR $archived == true)`: with the flag
// variable true only records with the flag, with false all; archived ones only when asked.
std::shared_ptr<const P> flagAndArchivedFilter(const char* flagKey) {
    // Callers bind variables named like the keys themselves, flagKey and "archived". With liquid =
    // true and archived = false, an archived liquid account passes the first group on its flag but
    // fails the second, where neither its key nor the switch holds.
    return predicate(P::allOf({P::anyOf({equals(flagKey, true), variableEquals(flagKey, false)}),
                               P::anyOf({equals("archived", false), variableEquals("archived", true)})}));
}

void declareFetchRequestTemplates(ModelBuilder& b) {
    // ActionItem is abstract, so the records found belong to its derived entities, accounts and
    // debts included.
    b.fetchRequestTemplate("actionItems", "ActionItem");
    b.fetchRequestTemplate("unarchivedActionItems", "ActionItem", predicate(equals("archived", false)));
    // The bound is inclusive: an item whose next date equals NOW counts as past.
    b.fetchRequestTemplate(
        "pastActionItems", "ActionItem",
        predicate(P::compare(O::keyPath("nextDate"), P::Operator::LessOrEqual, O::variable("NOW"))));
    // Despite its name, it selects the transactions that are not future when the variable is bound
    // to false.
    b.fetchRequestTemplate("futureTransactions", "Transaction",
                           predicate(equalsVariable("future", "future")));
    b.fetchRequestTemplate("revolvingDebts", "Debt", flagAndArchivedFilter("isRevolving"));
    b.fetchRequestTemplate("liquidAccounts", "Account", flagAndArchivedFilter("liquid"));
    // All three must match, and the day compared is "date", not "eventDate".
    b.fetchRequestTemplate(
        "relatedTransactions", "Transaction",
        predicate(P::allOf({equalsVariable("date", "DATE"), equalsVariable("creator", "CREATOR"),
                            equalsVariable("future", "FUTURE")})));
}

} // namespace

// Declarations may name entities that come later: ActionItem already refers to Transaction,
// declared three calls further on. Parents do precede their children in this order.
std::unique_ptr<const ManagedObjectModel> DataModel::build() {
    ModelBuilder b(kCurrentVersion);
    declareScheduledItems(b);
    declarePaymentSources(b);
    declareEnvelopes(b);
    declareTransactions(b);
    declareFetchRequestTemplates(b);
    return b.build();
}

// Threads arriving during the first call wait for build() to finish. Should it throw, the next
// call tries again.
const ManagedObjectModel& DataModel::shared() {
    static const std::unique_ptr<const ManagedObjectModel> model = build();
    return *model;
}

} // namespace vz
