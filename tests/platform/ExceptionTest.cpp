/*
 * Checks what the exceptions carry, how handlers select them and which texts they show. caught()
 * runs a callable and returns the exception as a value, so a test can inspect its name, reason and
 * user info after the throw. Family members are raised through their own class and caught through
 * VedazazException, while a plain PlatformException stays outside that family even under the same
 * name. The remaining tests cover the reason templates, their filling, and the dictionary
 * inversion that raises when two keys share a value.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "DayPrinter.h"
#include "platform/DictionaryAdditions.h"
#include "platform/VedazazException.h"

using namespace vz;

namespace {

// The exception thrown by f, caught as E; fails the test when none is thrown.
template <class E> E caught(const std::function<void()>& f) {
    // Returning by value copies the exception as an E. When a derived class is caught through its
    // base, only the base part is kept, which still holds the name, reason and user info that the
    // tests read.
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    // Placed after the try block, so it is not caught by the handler above even if E were a
    // standard exception type. An exception of a type other than E also passes through and fails
    // the test.
    throw std::logic_error("no exception was thrown");
}

} // namespace

TEST(Exception, PlatformExceptionCarriesNameReasonAndUserInfo) {
    const auto e = caught<PlatformException>([] {
        PlatformException::raise(kVedazazExceptionName, QStringLiteral("reason"),
                                 {{QStringLiteral("k"), Value(3)}});
    });
    EXPECT_EQ(e.name(), QStringLiteral("VedazazException"));
    EXPECT_EQ(e.reason(), QStringLiteral("reason"));
    // The text from what() joins name and reason with a colon and a blank.
    EXPECT_STREQ(e.what(), "VedazazException: reason");
    EXPECT_EQ(e.valueForKey(QStringLiteral("k")), Value(3));
    // A missing key yields a null value and does not throw.
    EXPECT_TRUE(e.valueForKey(QStringLiteral("missing")).isNull());
    // A plain platform exception of that name is not of the family.
    EXPECT_THROW(
        try {
            // The inner handler would swallow a family member and leave nothing for the outer
            // check to see. The check passes only because the exception gets past that handler,
            // showing that membership depends on the class and not on the name.
            PlatformException::raise(kVedazazExceptionName, QStringLiteral("r"));
        } catch (const VedazazException&){},
        PlatformException);
}

TEST(Exception, FamilyMembersAreNamedAfterTheirClassAndCaughtByClass) {
    // Each entry pairs a throwing call with the class name expected in the exception, because
    // catching through the base class leaves the name as the only trace of the class raised.
    const std::pair<std::function<void()>, const char*> members[] = {
        {[] { VedazazException::raise(QStringLiteral("r")); }, "VedazazException"},
        {[] { AbstractMethodException::raise(QStringLiteral("r")); }, "AbstractMethodException"},
        {[] { OutOfMoneyException::raise(QStringLiteral("r")); }, "OutOfMoneyException"},
        {[] { OverpaymentException::raise(QStringLiteral("r")); }, "OverpaymentException"},
        {[] { EscrowException::raise(QStringLiteral("r")); }, "EscrowException"},
        {[] { ChargeException::raise(QStringLiteral("r")); }, "ChargeException"},
        {[] { DebtBudgetException::raise(QStringLiteral("r")); }, "DebtBudgetException"},
        {[] { FundingException::raise(QStringLiteral("r")); }, "FundingException"},
        {[] { TransactionException::raise(QStringLiteral("r")); }, "TransactionException"},
    };
    for (const auto& [raise, name] : members) {
        // Catching through the base class also proves that each listed class derives from it.
        const auto e = caught<VedazazException>(raise);
        EXPECT_EQ(e.name(), QString::fromLatin1(name));
        EXPECT_EQ(e.reason(), QStringLiteral("r"));
        // Raising with only a reason leaves the user info empty.
        EXPECT_TRUE(e.userInfo().empty());
    }
    // Handlers select by class: a run's handler for out-of-money does not catch a charge refusal.
    bool outOfMoney = false, other = false;
    // The inner handler names a sibling class and must be passed over; the outer one names the
    // common base and must match. The two flags record which of them ran.
    try {
        try {
            ChargeException::raise(QStringLiteral("r"));
        } catch (const OutOfMoneyException&) {
            outOfMoney = true;
        }
    } catch (const VedazazException&) {
        other = true;
    }
    EXPECT_FALSE(outOfMoney);
    EXPECT_TRUE(other);
}

TEST(Exception, OutOfMoneyAndChargeCarryTheUserInfoTheRunReads) {
    // value() throws if the date is not valid, so a bad date cannot reach the checks below.
    const Day day = Day::fromYmd(2009, 3, 5).value();
    // The arguments fill the user info under fixed keys. The second one, 100, is stored under both
    // withdrawal and withdraw, so three amounts and a day make five entries.
    const auto oom = OutOfMoneyException::overdrawn(Decimal(150), Decimal(100), Decimal(150), day);
    EXPECT_EQ(oom.name(), QStringLiteral("OutOfMoneyException"));
    EXPECT_EQ(oom.reason(), QStringLiteral("Your account is overdrawn"));
    EXPECT_STREQ(oom.what(), "OutOfMoneyException: Your account is overdrawn");
    OutOfMoneyException copy = oom; // a refusal handed over is copied or moved on its way
    // what() returns a bare pointer, so its text has to belong to the exception that was moved
    // into. The temporary lives until the end of the full expression, long enough for the
    // comparison.
    EXPECT_STREQ(OutOfMoneyException(std::move(copy)).what(),
                 "OutOfMoneyException: Your account is overdrawn");
    EXPECT_EQ(oom.userInfo().size(), 5u);
    EXPECT_EQ(oom.valueForKey(QStringLiteral("accountBalance")).toDecimal(), Decimal(150));
    EXPECT_EQ(oom.valueForKey(QStringLiteral("withdrawal")).toDecimal(), Decimal(100));
    EXPECT_EQ(oom.valueForKey(QStringLiteral("withdraw")).toDecimal(), Decimal(100));
    EXPECT_EQ(oom.valueForKey(QStringLiteral("amount")).toDecimal(), Decimal(150));
    EXPECT_EQ(oom.valueForKey(QStringLiteral("date")).toDay(), day);

    // Both sums are passed twice, as a number and as formatted text. The reason is built from the
    // texts and the user info from the numbers, so neither has to be parsed or formatted again.
    const auto charge =
        ChargeException::notEnoughCredit(Decimal(500), QStringLiteral("$500.00"), QStringLiteral("Visa"),
                                         Decimal(320), QStringLiteral("$320.00"));
    EXPECT_EQ(charge.name(), QStringLiteral("ChargeException"));
    EXPECT_EQ(
        charge.reason(),
        QStringLiteral(
            "Cannot charge $500.00 to Visa - not enough available credit. Currently has $320.00 available."));
    // The excess is derived from the two sums: 500 - 320 = 180.
    EXPECT_EQ(charge.valueForKey(QStringLiteral("overcharge")).toDecimal(), Decimal(180));
    EXPECT_EQ(charge.valueForKey(QStringLiteral("availableCredit")).toDecimal(), Decimal(320));
    EXPECT_EQ(charge.valueForKey(QStringLiteral("amount")).toDecimal(), Decimal(500));
    EXPECT_EQ(charge.valueForKey(QStringLiteral("account")).toString(), QStringLiteral("Visa"));
}

TEST(Exception, FormatReasonFillsPlaceholdersInOrder) {
    // Placeholders are filled from left to right, so the order of the arguments has to follow the
    // sentence: name, payment, escrow amount.
    EXPECT_EQ(formatReason(reasons::kEscrowNotCovered,
                           {QStringLiteral("Home"), QStringLiteral("900"), QStringLiteral("1000")}),
              QStringLiteral("Home's payment of 900 will not cover the escrow amount (1000)"));
    // A value that occurs twice in the sentence has to be passed twice, as $0.00 is here for the
    // second and fourth placeholders.
    EXPECT_EQ(formatReason(reasons::kCannotOverpayDebt, {QStringLiteral("Visa"), QStringLiteral("$0.00"),
                                                         QStringLiteral("$5.00"), QStringLiteral("$0.00")}),
              QStringLiteral("Cannot overpay Visa past $0.00. Attempting to pay $5.00 on $0.00"));
    // A doubled percent sign becomes a single one and uses up no argument. When the arguments run
    // out, the remaining placeholder stays in the text as it is.
    EXPECT_EQ(formatReason("100%% of %@ and %@", {QStringLiteral("a")}), QStringLiteral("100% of a and %@"));
}

// Reasons are the system's own texts and are compared verbatim, typos included.
TEST(Exception, ReasonTextsVerbatim) {
    // Each row sets a constant beside its full text, so changing a message means changing it here
    // as well. The templates are compared unfilled, which also fixes the number and position of
    // their %@ placeholders.
    const std::pair<const char*, const char*> texts[] = {
        {abstract_method::kActionObjectPerformAction,
         "ActionObjects cannot perform actions. Please subclass"},
        {abstract_method::kActionObjectAdvancingCallback, "ActionObjects cannot call advancingCallback"},
        {abstract_method::kActionObjectExportColumns,
         "ActionObjects do not have exportColumns. Please subclass"},
        {abstract_method::kActionObjectExportHeaders,
         "ActionObjects do not have printHeaders. Please subclass"},
        {abstract_method::kActionObjectExportSectionHeader,
         "ActionObjects do not have print section headers. Please subclass"},
        {abstract_method::kMonthlyObjectGetBalance,
         "MonthlyObjects do not know how to getBalance. Please subclass"},
        {abstract_method::kMonthlyObjectPieWidgetString,
         "MonthlyObjects do not have PieWidget strings. Please subclass"},
        {abstract_method::kCalculatedObjectOthersLikeMe,
         "CalculatedObjects do not know how to find 'othersLikeMe'. Please subclass."},
        {abstract_method::kCalculatedObjectOwnerStartDate,
         "CalculatedObjects do not know how to find 'ownerStartDate'. Please subclass."},
        {abstract_method::kPaymentSourcePaymentEnvelope,
         "ManagedPaymentSourceObjects don't know how to find their paymentEnvelope. Please subclass"},
        {abstract_method::kPaymentSourcePrimaryEnvelope,
         "ManagedPaymentSourceObjects don't know how to find their primaryEnvelope. Please subclass"},
        {abstract_method::kPaymentSourceProcessPayment,
         "ManagedPaymentSourceObjects cannot process payments. Please subclass"},
        {abstract_method::kPaymentSourceIsBankAccount,
         "ManagedPaymentSourceObjects do not know if isBankAccount. Please subclass"},
        {abstract_method::kEnvelopeLongName,
         "ManagedEnvelopeObjecs don't know how to find their longName. Please subclass"},
        {abstract_method::kEnvelopeCombinedName,
         "ManagedEnvelopeObjecs don't know how to find their combinedName. Please subclass"},
        {abstract_method::kEnvelopeDefaultTransactionType,
         "ManagedEnvelopeObjecs don't know how to find their defaultTransactionType. Please subclass"},
        {abstract_method::kEnvelopeValidTransactionType,
         "ManagedEnvelopeObjecs don't know how to find their validTransactionTypes. Please subclass"},
        {abstract_method::kEnvelopeCanRemove,
         "ManagedEnvelopeObjects don't know how to canRemove. Please subclass"},
        {abstract_method::kEnvelopePaymentSourceKey,
         "ManagedEnvelopeObjects don't know how to find their paymentSource. Please subclass"},
        {abstract_method::kEnvelopeSetBalanceFromProxy,
         "ManagedEnvelopeObjects don't know how to setAdjustingBalance:onDate:withName:. Please subclass"},
        {abstract_method::kEnvelopeAuditedBalanceForTransactions,
         "ManagedEnvelopeObjects don't know how to get auditedBalanceForTransactions. Please subclass"},
        {abstract_method::kMoneyProxyRemoveAssociatedTransactions,
         "MoneyProxies do not know how to removeObjectFromAssociatedTransactionsAtIndex:. Please subclass"},
        {abstract_method::kMoneyProxyAddAssociatedTransactions,
         "MoneyProxies do not know how to insertObject:inAssociatedTransactionsAtIndex:. Please subclass"},
        {abstract_method::kMoneyProxyEnvelopes,
         "MoneyProxies do not know how to get envelopes. Please subclass"},
        {abstract_method::kMoneyProxyPaymentSource,
         "MoneyProxies do not know how to find their paymentSource. Please subclass"},
        {reasons::kSetBalanceOutsideReportContext, "Cannot setBalance outside of a ReportObjectContext."},
        {reasons::kInvertDictionaryDuplicateValue,
         "Attempted to invert dictionary with mutiple values for single key"},
        {reasons::kAccountOverdrawn, "Your account is overdrawn"},
        {reasons::kCannotOverpayDebt, "Cannot overpay %@ past %@. Attempting to pay %@ on %@"},
        {reasons::kCannotOverpayLineItem, "Cannot overpay a debt past %@"},
        {reasons::kEscrowNotCovered, "%@'s payment of %@ will not cover the escrow amount (%@)"},
        {reasons::kChargeNotRevolving, "Cannot charge %@ to %@ - not a revolving account"},
        {reasons::kChargeNotEnoughCredit,
         "Cannot charge %@ to %@ - not enough available credit. Currently has %@ available."},
        {reasons::kChargeNoLineItem,
         "Cannot charge %@ to %@ - Please specify which line item to charge against."},
        {reasons::kNoAccountBudget,
         "No defined account budget. Please contact Zuzuzovo Software for assistance."},
        {reasons::kCannotSimplifyTransaction, "Cannot simplify transaction for unknown envelope"},
        {reasons::kNonTargettedDestination, "Non-targetted transactions cannot have destination envelopes"},
    };
    // Compares the characters, not the pointers, and a mismatch prints both texts.
    for (const auto& [actual, expected] : texts)
        EXPECT_STREQ(actual, expected);
}

TEST(Exception, InvertedDictionary) {
    // Keys and values swap places, so a lookup by 1 leads to "a".
    const std::map<QString, int> ab{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}};
    const auto inverted = invertedDictionary(ab);
    EXPECT_EQ(inverted, (std::map<int, QString>{{1, QStringLiteral("a")}, {2, QStringLiteral("b")}}));

    // With a and b both mapped to 1, the inverted map could keep only one of them. The function
    // raises instead of silently dropping a key.
    const auto e = caught<VedazazException>([] {
        invertedDictionary(std::map<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 1}});
    });
    // Raised as the family's base class, with the fixed reason and no details about the colliding
    // keys.
    EXPECT_EQ(e.name(), QStringLiteral("VedazazException"));
    EXPECT_EQ(e.reason(), QString::fromLatin1(reasons::kInvertDictionaryDuplicateValue));
    EXPECT_TRUE(e.userInfo().empty());

    // Values match as keys do: by value, so 5.00 and 5 collide.
    const ValueMap values{{QStringLiteral("x"), Value(Decimal::fromMantissaExponent(500, -2))},
                          {QStringLiteral("y"), Value(Decimal(5))}};
    // 500 with exponent -2 and 5 are the same key once inverted, although they are stored
    // differently.
    EXPECT_THROW(invertedDictionary(values), VedazazException);
    // Text and numbers may be mixed among the values, since both can serve as keys of the inverted
    // map.
    const ValueMap distinct{{QStringLiteral("x"), Value(QStringLiteral("one"))},
                            {QStringLiteral("y"), Value(2)}};
    // at() throws when the key is absent, so a lost entry fails the test instead of comparing a
    // default value.
    EXPECT_EQ(invertedDictionary(distinct).at(Value(2)), QStringLiteral("y"));
}
