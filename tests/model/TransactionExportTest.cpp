/*
 * Checks the text a transaction turns into on export: its QIF record, its row of tab columns, and
 * a whole QIF file read back by a Perl module. The fixture sets up two bank accounts and a debt,
 * and its helpers add transactions with a fixed date and a default payee, so the expected text can
 * be written out in full. The QIF tests compare with strings joined by lines; the column tests
 * also cover archived budgets and accounts. The last test writes records to a file, parses the
 * reader's output and adds the amounts up against the account's balance.
 */
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "debts/ManagedPaymentSourceObject.h"
#include "model/EntityExport.h"
#include "model/ExportTable.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/TransactionExport.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::transaction_export;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::ref;
using vz::test::ymd;

namespace {

// Builds its records in the constructor body, when the member b already exists. An account or debt
// is added before the budgets and line items that refer to it.
class TransactionExport : public ::testing::Test {
public:
    TransactionExport() {
        checking = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Checking"}});
        food = budget(checking, "Food", true);
        rent = budget(checking, "Rent");
        savings = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Savings"}});
        reserve = budget(savings, "Reserve", true);
        visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}});
        card = b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "Purchases"}, {"debt", ref(visa)}});
    }
    ManagedEnvelopeObject* budget(ManagedPaymentSourceObject* owner, const char* name, bool primary = false) {
        return b.addAs<ManagedEnvelopeObject>(
            "Budget", {{"name", name}, {"primaryEnvelope", primary}, {"account", ref(owner)}});
    }
    // The date is fixed at 7 March 2009, which the QIF tests expect as "D03/07/2009". The
    // destination is set after the record is added, and only when one is given.
    ManagedTransactionObject* txn(TransactionType type, const char* amount, ManagedEnvelopeObject* from,
                                  ManagedEnvelopeObject* to = nullptr, const char* name = "Grocer") {
        auto* t = b.addAs<ManagedTransactionObject>("Transaction", {{"type", Value(code(type))},
                                                                    {"amount", dec(amount)},
                                                                    {"date", ymd(2009, 3, 7)},
                                                                    {"name", name},
                                                                    {"loaded", true},
                                                                    {"envelope", ref(from)}});
        if (to) b.set(t, {{"destinationEnvelope", ref(to)}});
        return t;
    }
    // order decides where the split stands in the export, whatever the order in which splits are
    // added.
    void split(ManagedTransactionObject* t, const char* name, const char* amount, int order) {
        b.add("SplitRecord", {{"name", name}, {"amount", dec(amount)}, {"order", order}, {"parent", ref(t)}});
    }

    DocumentBuilder b;
    ManagedPaymentSourceObject* checking;
    ManagedPaymentSourceObject* savings;
    ManagedPaymentSourceObject* visa;
    ManagedEnvelopeObject* food;
    ManagedEnvelopeObject* rent;
    ManagedEnvelopeObject* reserve;
    ManagedEnvelopeObject* card;
};

// Puts a line break after the last line too, so an expected record ends with "^" and a newline; an
// empty list gives an empty string.
QString lines(std::initializer_list<const char*> list) {
    QString out;
    for (const char* line : list)
        out += QString::fromUtf8(line) + u'\n';
    return out;
}

} // namespace

TEST_F(TransactionExport, QifRecordOfTheDefiningExample) {
    // The amount 12.50 is written without its trailing zero and, for a withdrawal, with a minus:
    // "T-12.5". The cleared value 1 yields the line "CX".
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "12.50", food);
    b.set(t, {{"cleared", 1}, {"checkNumber", 1001}});
    EXPECT_EQ(qifString(*t), lines({"!Type:Bank", "D03/07/2009", "T-12.5", "N1001", "LChecking/Food", "CX",
                                    "PGrocer", "^"}));
}

TEST_F(TransactionExport, QifLinesByCase) {
    // A deposit keeps its sign; a partly cleared one gets no cleared line; no check number
    // gives no check line; a line item's charge is an outgoing card record.
    ManagedTransactionObject* deposit = txn(TransactionType::Deposit, "100", food);
    // -1 is the partly cleared state, as opposed to the 1 that gives "CX".
    b.set(deposit, {{"cleared", -1}});
    EXPECT_EQ(qifString(*deposit),
              lines({"!Type:Bank", "D03/07/2009", "T100", "LChecking/Food", "PGrocer", "^"}));
    ManagedTransactionObject* charge = txn(TransactionType::Charge, "20", card);
    // A check number is written for a card record too, as "N1".
    b.set(charge, {{"checkNumber", 1}});
    EXPECT_EQ(qifString(*charge),
              lines({"!Type:CCard", "D03/07/2009", "T-20", "N1", "LVisa/Purchases", "PGrocer", "^"}));

    // A transfer inside one account moves nothing out of it: T0, one split for each side.
    EXPECT_EQ(qifString(*txn(TransactionType::Transfer, "100", food, rent)),
              lines({"!Type:Bank", "D03/07/2009", "T0", "LChecking/Food", "SChecking/Food", "$-100",
                     "SChecking/Rent", "$100", "PGrocer", "^"}));
    // To another payment source: that account is the category.
    EXPECT_EQ(qifString(*txn(TransactionType::Transfer, "100", food, reserve)),
              lines({"!Type:Bank", "D03/07/2009", "T-100", "L[Savings]/Food", "PGrocer", "^"}));
    // Without escrow or fee the payment gets no split lines, just the debt as its category.
    EXPECT_EQ(qifString(*txn(TransactionType::Payment, "50", food, card)),
              lines({"!Type:Bank", "D03/07/2009", "T-50", "L[Visa]/Food", "PGrocer", "^"}));
    // A payment's escrow and fee are split lines beside the part that reaches the debt.
    ManagedTransactionObject* payment = txn(TransactionType::Payment, "100", food, card);
    // The part that reaches the debt is 100 - 10 - 5 = 85, and the three split lines add up to the
    // -100 of the record.
    b.set(payment, {{"escrowAmount", dec("10")}, {"annualFeeAmount", dec("5")}});
    EXPECT_EQ(qifString(*payment),
              lines({"!Type:Bank", "D03/07/2009", "T-100", "L[Visa]/Food", "S[Visa]/Food", "$-85", "SEscrow",
                     "$-10", "SFees", "$-5", "PGrocer", "^"}));

    // Line breaks in values become blanks, so "^" never starts a line of its own.
    ManagedTransactionObject* odd = txn(TransactionType::Withdrawal, "5", food, nullptr, "Two\r\nlines");
    // The memo "a\n^b" would otherwise put "^", the end mark of a QIF record, at the start of a
    // line. In the name, the pair "\r\n" becomes one blank, not two.
    odd->addMemo(QStringLiteral("a\n^b"));
    EXPECT_EQ(qifString(*odd),
              lines({"!Type:Bank", "D03/07/2009", "T-5", "LChecking/Food", "Ma ^b", "PTwo lines", "^"}));

    // An Invalid transaction counts nowhere and has no record.
    EXPECT_EQ(qifString(*txn(TransactionType::Invalid, "100", food)), QString());
}

TEST_F(TransactionExport, SplitLinesAddUpToTheAmountOrAreLeftOut) {
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "50", food);
    // Added in reverse, so the expected text shows that the order values 1 and 2 decide: Groceries
    // first. The splits 30 + 20 make up the 50 and take the minus of the withdrawal.
    split(t, "Household", "30", 2);
    split(t, "Groceries", "20", 1);
    EXPECT_EQ(qifString(*t), lines({"!Type:Bank", "D03/07/2009", "T-50", "LChecking/Food", "SGroceries",
                                    "$-20", "SHousehold", "$-30", "PGrocer", "^"}));
    // An amount that no longer matches its splits: no split lines.
    b.set(t, {{"amount", dec("90")}});
    // The splits still add up to 50 against an amount of 90, so the record falls back to its
    // category line alone.
    EXPECT_EQ(qifString(*t), lines({"!Type:Bank", "D03/07/2009", "T-90", "LChecking/Food", "PGrocer", "^"}));
}

TEST_F(TransactionExport, TabColumnsAndArchivedItems) {
    ManagedTransactionObject* t = txn(TransactionType::Transfer, "100", food, rent);
    // Partly cleared counts as "YES" in the columns, although the QIF record has no cleared line
    // for it.
    b.set(t, {{"cleared", -1}, {"checkNumber", 7}});
    const std::optional<QStringList> columns = exportColumns(*t);
    ASSERT_TRUE(columns);
    EXPECT_EQ(*columns, (QStringList{"YES", dateFormatter().stringFromDate(ymd(2009, 3, 7)), "7", "Grocer",
                                     "", food->combinedName(), "Transfer", rent->combinedName(),
                                     formatCurrency(dec("100"))}));
    // An empty name leaves its column empty but in place, so the row keeps its nine columns and
    // later ones do not shift.
    ManagedTransactionObject* unnamed = txn(TransactionType::Deposit, "1", food, nullptr, "");
    ASSERT_EQ(exportColumns(*unnamed)->size(), 9);
    EXPECT_EQ(exportColumns(*unnamed)->at(3), QString());

    // Through the shared export table: a header line, then one line per transaction.
    const QString text = allExportStringForEntity(QStringLiteral("Transaction"), &b.context());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Transactions\nCleared\tDate\tCheck #\t")));
    // Four line breaks: the title, the column headings, and one row for each of the two
    // transactions made so far.
    EXPECT_EQ(text.count(u'\n'), 4);

    // With archived items hidden a transaction of an archived budget (or account) is left out.
    b.set(rent, {{"archived", true}});
    ManagedTransactionObject* inRent = txn(TransactionType::Deposit, "3", rent);
    // Its budget Reserve is not archived itself; archiving the Savings account that holds it is
    // enough to leave the transaction out.
    ManagedTransactionObject* inSavings = txn(TransactionType::Deposit, "3", reserve);
    b.set(savings, {{"archived", true}});
    EXPECT_FALSE(exportColumns(*inRent));
    EXPECT_FALSE(exportColumns(*inSavings));
    EXPECT_TRUE(exportRows(*inRent).empty());
    // This transfer goes from Food to the archived Rent. The archived destination does not hide
    // it.
    EXPECT_TRUE(exportColumns(*t)); // its own envelope is not archived
    // A value of 1 makes archived items visible again, so the checks for hidden rows have to come
    // before it.
    b.document().setMetadataValue(Value(1), QStringLiteral("archivedItemsFilter"));
    EXPECT_TRUE(exportColumns(*inRent));
    EXPECT_EQ(exportRows(*inSavings).size(), 1U);
}

// The QIF file read back by an independent reader: Debian's libfinance-qif-perl.
TEST_F(TransactionExport, QifFileReadBackByAnIndependentReader) {
    // Loads the module and runs an empty program. The result is not 0 when perl cannot be started
    // or lacks the module, and the test is then skipped instead of failing.
    if (QProcess::execute(QStringLiteral("perl"),
                          {QStringLiteral("-MFinance::QIF"), QStringLiteral("-e1")}) != 0)
        GTEST_SKIP() << "perl's Finance::QIF is missing (Debian package libfinance-qif-perl)";

    // Two letters outside ASCII show what the ASCII encoding does to them: each comes back as "?",
    // giving "Caf? Z?rich".
    ManagedTransactionObject* split50 =
        txn(TransactionType::Withdrawal, "50", food, nullptr, "Caf\u00e9 Z\u00fcrich");
    split(split50, "Groceries", "20", 1);
    split(split50, "Household", "30", 2);
    txn(TransactionType::Deposit, "300", food, nullptr, "Salary");
    txn(TransactionType::Transfer, "100", food, rent, "Move");
    txn(TransactionType::Transfer, "40", rent, reserve, "Save");
    ManagedTransactionObject* payment = txn(TransactionType::Payment, "60", food, card, "Card");
    b.set(payment, {{"escrowAmount", dec("10")}});
    // Gives an empty QIF string, so six transactions make five records and this 1000 must not turn
    // up in the total.
    txn(TransactionType::Invalid, "1000", food, nullptr, "Broken");
    QString qif;
    // Each record carries its own "!Type" line, so the strings can be joined without a separator.
    for (ManagedObject* o :
         ManagedVedazazObject::retrieveEntitiesNamed(QStringLiteral("Transaction"), &b.context()))
        qif += qifString(*static_cast<ManagedTransactionObject*>(o));
    const QString path = b.pathFor(QStringLiteral("ledger.qif"));
    // The result is false on success; the reader below needs the finished file.
    ASSERT_FALSE(writeExportFile(path, qif, TextEncoding::Ascii));

    // One line per record: payee | amount | category | split amounts.
    const char* script = R"(use Finance::QIF;
my $qif = Finance::QIF->new(file => $ARGV[0]);
while (my $r = $qif->next) {
    my @s = map { $_->{category} . '=' . $_->{amount} } @{ $r->{splits} || [] };
    print join('|', $r->{header}, $r->{payee}, $r->{transaction}, $r->{category}, join(',', @s)), "\n";
})";
    QProcess perl;
    perl.start(QStringLiteral("perl"), {QStringLiteral("-e"), QString::fromUtf8(script), path});
    // The exit code and the output are read after the process has ended, with a limit of 30
    // seconds for a reader that hangs.
    ASSERT_TRUE(perl.waitForFinished(30000));
    ASSERT_EQ(perl.exitCode(), 0) << perl.readAllStandardError().toStdString();
    // The output ends with a line break, which would otherwise leave an empty record at the end of
    // the list.
    const QStringList records =
        QString::fromUtf8(perl.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(records, (QStringList{
                           "Type:Bank|Caf? Z?rich|-50|Checking/Food|Groceries=-20,Household=-30",
                           "Type:Bank|Salary|300|Checking/Food|",
                           "Type:Bank|Move|0|Checking/Food|Checking/Food=-100,Checking/Rent=100",
                           "Type:Bank|Save|-40|[Savings]/Rent|",
                           "Type:Bank|Card|-60|[Visa]/Food|[Visa]/Food=-50,Escrow=-10",
                       }));
    // Checking's records add up to its balance; every record's splits add up to its amount.
    Decimal total;
    for (const QString& record : records) {
        // Empty parts are kept here, so fields[4] exists even for a record without splits. The
        // names used above must not contain "|", "," or "=", which separate the parts of the
        // reader's output.
        const QStringList fields = record.split(u'|');
        total = total + *Decimal::fromString(fields[2]);
        if (fields[4].isEmpty()) continue;
        // The sums are -20 - 30 = -50, -100 + 100 = 0 and -50 - 10 = -60.
        Decimal splits;
        for (const QString& s : fields[4].split(u','))
            splits = splits + *Decimal::fromString(s.section(u'=', 1));
        EXPECT_EQ(splits, *Decimal::fromString(fields[2])) << record.toStdString();
    }
    // -50 + 300 + 0 - 40 - 60 = 150. The move from Food to Rent adds 0 because both budgets belong
    // to Checking.
    EXPECT_EQ(total, checking->auditedBalance());
}
