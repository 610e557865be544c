/*
 * Checks how report and advance rows behave when read and written by key and by field, and how
 * their optional fields, details and debt snapshots share and own storage. A value set under a key
 * is checked, normalised or refused by the row, then read back through the key, the field or the
 * list of present keys. Much of the rest concerns lifetime: copies are compared after their
 * originals have been changed, moved, cleared or destroyed on another thread. The optional
 * wrappers are run beside the matching std::optional, which serves as the expected answer. Details
 * exist only once something asks to write them, and a row with empty details still equals one
 * without.
 */
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/AdvanceRow.h"
#include "model/ColorPalette.h"
#include "model/ReportRow.h"
#include "support/TestValues.h"

namespace vz {
namespace {

using test::dec;
using test::ymd;

// Takes each sample key through a full cycle on a fresh row: null at first, set, read back,
// carried to a second row, then cleared. The samples cover dates, text, lists, numbers, flags,
// colours, maps and a snapshot with its nested entry.
TEST(ReportRow, KeysReachTheirFieldsBothWays) {
    struct Case {
        const char* key;
        Value value;
    };
    const Case cases[] = {
        {"date", Value(ymd(2009, 3, 15))},
        {"event", Value("Rent")},
        {"associatedAccounts", Value(ValueList{Value("Checking"), Value("Visa")})},
        {"amount", Value(dec("12.50"))},
        {"isVisible", Value(true)},
        {"order", Value(7)},
        {"debt_color", colorValue(colorAtIndex(3))},
        {"interestDictionary", Value(ValueMap{{"Purchases", Value(dec("1.25"))}})},
        {"debtSnapshot",
         Value(ValueList{Value(dec("900")), Value(ValueMap{{"name", Value("Visa")},
                                                           {"balance", Value(dec("900"))},
                                                           {"color", colorValue(colorAtIndex(1))}})})},
        {"outOfMoney", Value(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ReportRow row;
        EXPECT_TRUE(row.value(c.key).isNull());
        // The value has to be accepted before the reads below mean anything, so a refusal ends the
        // test here.
        ASSERT_TRUE(row.setValue(c.key, c.value));
        EXPECT_EQ(row.value(c.key), c.value);
        EXPECT_EQ(row.presentKeys(), QStringList{c.key});
        ReportRow copy;
        // What value() returns must itself be acceptable to setValue(), so that a row can be
        // rebuilt from another row's keys and values.
        ASSERT_TRUE(copy.setValue(c.key, row.value(c.key)));
        EXPECT_EQ(copy, row);
        // A null value is accepted and clears the field, so true here means the write was valid,
        // not that something is now stored.
        ASSERT_TRUE(row.setValue(c.key, Value()));
        EXPECT_TRUE(row.value(c.key).isNull());
    }
}

// Fields assigned directly must show up under their keys, including one that lives in the details.
TEST(ReportRow, FieldsAndKeysAgree) {
    ReportRow row;
    row.amount = dec("5");
    row.isDebt = true;
    row.editDetails().eventColor = colorAtIndex(2);
    // Amounts compare by number, not by written scale: 5 set on the field equals 5.00 read by key.
    EXPECT_EQ(row.value("amount"), Value(dec("5.00")));
    EXPECT_EQ(row.value("isDebt"), Value(true));
    EXPECT_EQ(colorFromValue(row.value("eventColor")), colorAtIndex(2));
    EXPECT_EQ(row.presentKeys(), (QStringList{"amount", "isDebt", "eventColor"}));
    // The count is fixed on purpose by this check, so adding or removing a key means changing 74
    // as well.
    EXPECT_EQ(ReportRow::keys().size(), 74);
    QStringList keys = ReportRow::keys();
    // removeDuplicates() returns how many entries it dropped, so zero proves that the key names
    // are unique.
    EXPECT_EQ(keys.removeDuplicates(), 0);
}

// A refused write returns false and leaves the row as it was, which the empty list of present keys
// confirms at the end.
TEST(ReportRow, RefusesUnknownKeysAndValuesOfAnotherType) {
    ReportRow row;
    EXPECT_FALSE(row.setValue("nonsense", Value(1)));
    EXPECT_TRUE(row.value("nonsense").isNull());
    EXPECT_FALSE(row.setValue("date", Value("yesterday")));
    EXPECT_FALSE(row.setValue("amount", Value("lots")));
    // The list has four numbers, but QColor's floating-point components run from 0 to 1 and the
    // first is 2.0.
    EXPECT_FALSE(
        row.setValue("debt_color", Value(ValueList{Value(2.0), Value(0.0), Value(0.0), Value(1.0)})));
    // The elements count too: a list of strings is accepted for this key, a list holding an
    // integer is not.
    EXPECT_FALSE(row.setValue("associatedAccounts", Value(ValueList{Value(1)})));
    EXPECT_TRUE(row.presentKeys().isEmpty());
}

// Sets every key from the first sample value of its type.
ReportRow rowWithKeys(const QStringList& keys) {
    // Order matters here, because a key that would accept several samples gets the earliest. Later
    // tests rely on the results, such as 12.50 for minimumFee.
    const Value samples[] = {
        Value(ymd(2009, 3, 15)),
        Value(dec("12.50")),
        Value(true),
        Value(7),
        Value("Visa"),
        colorValue(colorAtIndex(3)),
        Value(ValueList{Value("Checking")}),
        Value(ValueMap{{"Purchases", Value(dec("1.25"))}}),
        Value(ValueList{Value(dec("900"))}),
    };
    ReportRow row;
    for (const QString& key : keys) {
        // Once a sample is accepted the flag stops further attempts, so a later sample cannot
        // overwrite it.
        bool set = false;
        for (const Value& sample : samples)
            if (!set) set = row.setValue(key, sample);
        // EXPECT is needed because the ASSERT macros return without a value and so cannot be used
        // in a function that returns a row. The key is printed to show which one no sample suited.
        EXPECT_TRUE(set) << key.toStdString();
    }
    return row;
}

// Present keys must come out in the order of keys(), whatever order they were set in and wherever
// their fields are kept.
TEST(ReportRow, PresentKeysKeepKeyOrderAcrossRowAndDetails) {
    // Setting the keys backwards means that a list kept in order of writing would fail the
    // comparison below.
    QStringList reversed = ReportRow::keys();
    std::reverse(reversed.begin(), reversed.end());
    const ReportRow full = rowWithKeys(reversed);
    EXPECT_TRUE(full.hasDetails());
    EXPECT_EQ(full.presentKeys(), ReportRow::keys());

    // Keys of the row itself on both sides of details keys in key order.
    const ReportRow some =
        rowWithKeys({"order", "totalDebts", "interimBalance", "debtPayment", "interest", "date"});
    // The keys were set as order, totalDebts, interimBalance and so on, yet date comes first and
    // order last.
    EXPECT_EQ(some.presentKeys(),
              (QStringList{"date", "interest", "interimBalance", "debtPayment", "totalDebts", "order"}));

    // The same row without debtPayment and totalDebts needs no details, and the order of its
    // remaining keys is unchanged.
    const ReportRow common = rowWithKeys({"order", "interimBalance", "interest", "date"});
    EXPECT_FALSE(common.hasDetails());
    EXPECT_EQ(common.presentKeys(), (QStringList{"date", "interest", "interimBalance", "order"}));
}

// Reading, clearing and refused writes must not create details; the first accepted value for a
// details key does.
TEST(ReportRow, OnlyWritingADetailsKeyMakesDetails) {
    ReportRow row = rowWithKeys({"date", "amount"});
    EXPECT_TRUE(row.value("debtPayment").isNull());
    // details() can be called on a row that has none: it gives an object whose fields read as
    // absent.
    EXPECT_FALSE(row.details().debtPayment.has_value());
    // Clearing a field that is already absent succeeds, and hasDetails() below shows that it
    // created nothing.
    EXPECT_TRUE(row.setValue("debtPayment", Value()));
    EXPECT_FALSE(row.setValue("debtPayment", Value("lots")));
    EXPECT_FALSE(row.setValue("associatedAccounts", Value(ValueList{Value(1)})));
    EXPECT_FALSE(row.hasDetails());

    // This is the first write that is both valid and not null, so it is the one that creates the
    // details.
    ASSERT_TRUE(row.setValue("debtPayment", Value(dec("40.00"))));
    EXPECT_TRUE(row.hasDetails());
    EXPECT_EQ(row.details().debtPayment, dec("40"));
    EXPECT_EQ(row.value("debtPayment"), Value(dec("40.00")));
    EXPECT_EQ(row.presentKeys(), (QStringList{"date", "amount", "debtPayment"}));
}

// Equality looks at the fields held, not at whether a details object exists.
TEST(ReportRow, RowWithoutDetailsEqualsOneWithEmptyDetails) {
    const ReportRow plain = rowWithKeys({"date", "amount", "order"});
    ReportRow emptied = plain;
    // Asking for editable details creates them even if nothing is then written.
    emptied.editDetails();
    EXPECT_TRUE(emptied.hasDetails());
    // Both directions are compared because only one side has details, so each operand order is a
    // different case.
    EXPECT_EQ(plain, emptied);
    EXPECT_EQ(emptied, plain);

    ReportRow cleared = plain;
    ASSERT_TRUE(cleared.setValue("icalString", Value("Rent")));
    EXPECT_NE(cleared, plain);
    // After clearing its only details field the row must equal the plain one again, though it has
    // held details in between.
    ASSERT_TRUE(cleared.setValue("icalString", Value()));
    EXPECT_EQ(cleared, plain);
    EXPECT_EQ(cleared.presentKeys(), plain.presentKeys());

    ReportRow other = plain;
    // A null QString is still a present value, so this differs from an absent icalString.
    other.editDetails().icalString = QString();
    EXPECT_NE(other, plain);
    EXPECT_NE(plain, other);
}

// Copying a row copies its details, so editing one row must not show in the other.
TEST(ReportRow, CopiesOwnTheirDetails) {
    ReportRow original = rowWithKeys({"date", "minimumFee", "debt_color"});
    ReportRow copy = original;
    copy.editDetails().minimumFee = dec("99");
    // 12.50 is the decimal sample that rowWithKeys() gave this field.
    EXPECT_EQ(original.details().minimumFee, dec("12.50"));
    EXPECT_NE(copy, original);

    // Assignment over a row with details and over one without.
    ReportRow withDetails = rowWithKeys({"interestToDate"});
    withDetails = original;
    EXPECT_EQ(withDetails, original);
    ReportRow withoutDetails;
    withoutDetails = original;
    EXPECT_EQ(withoutDetails, original);
    // Each target removes a different field, and the original must keep both, which shows that
    // assignment shares no details either.
    withDetails.editDetails().debt_color.reset();
    withoutDetails.editDetails().minimumFee.reset();
    EXPECT_EQ(original.presentKeys(), (QStringList{"date", "minimumFee", "debt_color"}));

    // Assigning a row without details drops the target's.
    const ReportRow dateOnly = rowWithKeys({"date"});
    withDetails = dateOnly;
    EXPECT_FALSE(withDetails.hasDetails());
    EXPECT_EQ(withDetails, dateOnly);

    // This copy is taken first because the original's contents cannot be relied on after the move.
    const ReportRow expected = original;
    const ReportRow moved = std::move(original);
    EXPECT_EQ(moved, expected);
}

// Details and snapshots created while a BlockBatch is active must stay valid after the batch ends,
// after neighbouring rows are dropped and when released on another thread.
TEST(ReportRow, DetailsAndSnapshotsMadeInABatchOutliveItAndItsBlocks) {
    ReportRows rows;
    ReportRow outside;
    {
        BlockBatch batch;
        // Every third row is dropped, starting with i = 0, so 300 of the 900 go and 600 stay. The
        // first row kept was made with 1 and the last with 899.
        for (int i = 0; i < 900; ++i) { // a few blocks' worth
            ReportRow& row = rows.emplace_back();
            row.editDetails().debtPayment = Decimal(i);
            row.debtSnapshot = DebtSnapshot::make(
                Decimal(i),
                std::vector<DebtSnapshot::Entry>{{QStringLiteral("Visa"), Decimal(i), QColor(Qt::red)}});
            if (i % 3 == 0) rows.pop_back(); // dropped rows leave their pieces unused
        }
        {
            // Batches can be nested. The row written here is declared before both of them and is
            // read after both have ended.
            BlockBatch inner;
            outside.editDetails().icalString = QStringLiteral("inner");
        }
        // The outer batch must still work once the inner one has ended. This row already has
        // details, so the text joins its existing debtPayment.
        rows.front().editDetails().icalString = QStringLiteral("outer");
    }
    ASSERT_EQ(rows.size(), 600U);
    EXPECT_EQ(rows.front().details().icalString, QStringLiteral("outer"));
    EXPECT_EQ(rows.back().details().debtPayment, Decimal(899));
    EXPECT_EQ(outside.details().icalString, QStringLiteral("inner"));

    // Copies made outside any batch have details of their own and share the snapshots; the
    // originals go first, half on another thread.
    const ReportRows copies = rows;
    // The move iterators take the rows out of the last 300 places, leaving moved-from rows that
    // resize() then drops.
    ReportRows secondHalf(std::make_move_iterator(rows.begin() + 300), std::make_move_iterator(rows.end()));
    rows.resize(300);
    // The lambda is mutable so that it can clear its captured rows, which makes their release
    // happen on the other thread. The join ends that before the remaining rows are cleared here.
    std::thread([moved = std::move(secondHalf)]() mutable { moved.clear(); }).join();
    rows.clear();
    for (std::size_t i = 0; i < copies.size(); ++i) {
        // Turns an index into the number its row was made with, skipping multiples of three:
        // indexes 0, 1, 2, 3 give 1, 2, 4, 5, and 599 gives 599 + 299 + 1 = 899.
        const Decimal made(static_cast<int>(i + i / 2 + 1));
        EXPECT_EQ(copies[i].details().debtPayment, made) << i;
        EXPECT_EQ(copies[i].debtSnapshot->balance(0), made) << i;
    }
}

// A copy of a shared snapshot keeps only the balances set on it and reads the others through the
// snapshots before it, however long the line of copies; a local copy and a copy whose original
// goes first read the same; snapshots compare by their balances, not by how they are kept.
TEST(DebtSnapshot, CopiesReadTheirOwnAndEarlierBalances) {
    // Visa appears twice, so setting a balance by name has two places to reach.
    const std::vector<DebtSnapshot::Entry> debts{{QStringLiteral("Visa"), Decimal(100), QColor(Qt::red)},
                                                 {QStringLiteral("Car"), Decimal(200), QColor(Qt::blue)},
                                                 {QStringLiteral("Visa"), Decimal(300), QColor(Qt::red)}};
    std::vector<DebtSnapshotRef> line{DebtSnapshot::make(Decimal(600), debts)};
    // Holds the plain balances for each snapshot in the line, index for index, so both vectors
    // must grow and shrink together.
    std::vector<std::vector<Decimal>> expected{{Decimal(100), Decimal(200), Decimal(300)}};
    for (int step = 1; step <= 30; ++step) {
        // Each copy is made from the newest snapshot, giving a chain of 30 copies behind the first
        // one.
        auto copy = DebtSnapshot::make(*line.back());
        std::vector<Decimal> balances = expected.back();
        // Steps divisible by three change both Visa balances and the others change only Car. A
        // read must therefore often look further back: at step 4, Car is 2004 while Visa is still
        // 3 from step 3.
        if (step % 3 == 0) {
            copy->setBalance(QStringLiteral("Visa"), Decimal(step)); // two places
            balances[0] = balances[2] = Decimal(step);
        } else {
            copy->setBalanceAt(1, Decimal(1000 + step));
            copy->setBalanceAt(1, Decimal(2000 + step)); // set again: the last one holds
            balances[1] = Decimal(2000 + step);
        }
        line.emplace_back(std::move(copy));
        expected.push_back(balances);
    }
    // Snapshot 17 becomes index 7 once ten are erased below. Step 18 then sets Visa to 18, which
    // is why the local copy differs from index 8.
    const DebtSnapshot local = *line[17];        // not shared: a copy of its own
    line.erase(line.begin(), line.begin() + 10); // earlier ones live on through the later
    expected.erase(expected.begin(), expected.begin() + 10);
    for (std::size_t k = 0; k < line.size(); ++k) {
        ASSERT_EQ(line[k]->size(), 3U);
        // Changing balances leaves the roster shared along the whole line, including with
        // snapshots whose predecessors were erased.
        EXPECT_TRUE(line[k]->sharesRosterWith(*line.front()));
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(line[k]->balance(i), expected[k][i]) << k << " " << i;
        EXPECT_EQ(line[k]->name(2), QStringLiteral("Visa"));
    }
    EXPECT_TRUE(local == *line[7]);
    EXPECT_FALSE(local == *line[8]);
    EXPECT_EQ(local.entries(), line[7]->entries());

    // A debt added to a copy gives it every balance of its own.
    auto grown = DebtSnapshot::make(*line.back());
    grown->append({QStringLiteral("Loan"), Decimal(5), QColor(Qt::green)});
    // With the line gone, the grown snapshot can no longer lean on it and must still report Visa's
    // 30 from the last step.
    line.clear();
    ASSERT_EQ(grown->size(), 4U);
    EXPECT_EQ(grown->balance(0), expected.back()[0]);
    EXPECT_EQ(grown->balance(3), Decimal(5));
}

// Compares the wrapper with std::optional for each state and each pair of states.
TEST(OptionalString, ReadsAndWritesAsAnOptionalString) {
    // Absent, null, empty and filled are four separate states, although QString's own comparison
    // treats null and empty as equal.
    const std::optional<QString> states[] = {std::nullopt, QString(), QStringLiteral(""),
                                             QStringLiteral("Rent")};
    for (const std::optional<QString>& a : states) {
        const OptionalString s = a;
        EXPECT_EQ(s.has_value(), a.has_value());
        EXPECT_EQ(static_cast<bool>(s), a.has_value());
        EXPECT_EQ(std::optional<QString>(s), a);
        EXPECT_EQ(s.value_or(QStringLiteral("none")), a.value_or(QStringLiteral("none")));
        if (a) {
            // Equality cannot tell a null string from an empty one, so nullness is checked
            // separately.
            EXPECT_EQ(s->isNull(), a->isNull());
            EXPECT_EQ(s.value().size(), a->size());
        }
        for (const std::optional<QString>& b : states) {
            EXPECT_EQ(s == OptionalString(b), a == b);
            EXPECT_EQ(s == b, a == b);
        }
    }
    OptionalString s = "Visa";
    EXPECT_EQ(s, QStringLiteral("Visa"));
    EXPECT_TRUE(s == "Visa");
    s.reset();
    EXPECT_EQ(s, std::nullopt);
    EXPECT_THROW((void)s.value(), std::bad_optional_access);
    EXPECT_EQ(s.emplace(QStringLiteral("Loan")), QStringLiteral("Loan"));
    s = std::nullopt;
    EXPECT_FALSE(s.has_value());
}

// Rows given the same string data share one box, yet a box keeps its contents when the source
// string changes later.
TEST(OptionalString, SharesABoxForTheSameStringAndKeepsWhatWasAssigned) {
    QString name = QStringLiteral("Car loan ") + QString::number(7); // a data block of its own
    ReportRow first;
    first.event = name;
    ReportRow second;
    second.event = name;
    second.account = QString(name); // a copy shares the block
    EXPECT_TRUE(first.event.sharesBoxWith(second.event));
    EXPECT_TRUE(first.event.sharesBoxWith(second.account));

    // Changing the string afterwards changes no row, and the changed string gets a box of its own.
    name.append(QStringLiteral(" (old)"));
    ReportRow third;
    third.event = name;
    EXPECT_EQ(first.event, QStringLiteral("Car loan 7"));
    EXPECT_EQ(third.event, QStringLiteral("Car loan 7 (old)"));
    EXPECT_FALSE(third.event.sharesBoxWith(first.event));

    // Equal strings in different blocks are equal values, whether or not they share a box.
    ReportRow fourth;
    // Built afresh, so the text is equal but its data block is another one. Only equality is
    // checked, since sharing is not promised.
    fourth.event = QStringLiteral("Car loan ") + QString::number(7);
    EXPECT_EQ(fourth.event, first.event);
    EXPECT_EQ(fourth.value("event"), first.value("event"));
}

// Data that a string does not own cannot be recognised by its address, because the text there may
// have changed since.
TEST(OptionalString, ALiteralOrRawBufferIsComparedByContentsAndCopied) {
    const QString literal = QStringLiteral("Expense");
    ReportRow a;
    a.entity = literal;
    ReportRow b;
    b.entity = literal;
    EXPECT_TRUE(a.entity.sharesBoxWith(b.entity));

    // Raw data over a buffer written over between assignments: each row keeps what it was given.
    QChar buffer[] = {u'V', u'i', u's', u'a', u' ', u'1'};
    // fromRawData() makes a string that points into the buffer without copying it, so writing to
    // the buffer changes what raw reads as.
    const QString raw = QString::fromRawData(buffer, 6);
    ReportRow c;
    c.account = raw;
    // The address and length stay the same and only the last character differs, so a match on
    // those two alone would wrongly reuse the first row's box.
    buffer[5] = u'2';
    ReportRow d;
    d.account = raw;
    EXPECT_EQ(c.account, QStringLiteral("Visa 1"));
    EXPECT_EQ(d.account, QStringLiteral("Visa 2"));
    // A third write shows that neither row still reads from the buffer.
    buffer[5] = u'3';
    EXPECT_EQ(c.account, QStringLiteral("Visa 1"));
    EXPECT_EQ(d.account, QStringLiteral("Visa 2"));
    EXPECT_FALSE(c.account.sharesBoxWith(d.account));

    // A null string and an empty one stay apart.
    ReportRow e;
    e.nameLookup = QString();
    ReportRow f;
    // fromUtf8("") gives an empty string that is not null, unlike the default-constructed one
    // above.
    f.nameLookup = QString::fromUtf8("");
    EXPECT_TRUE(e.nameLookup->isNull());
    EXPECT_FALSE(f.nameLookup->isNull());
}

// For each length from 1 to 40 and each place in it, a changed buffer must get another box and a
// restored one must find the first box again.
TEST(OptionalString, RawStringsShareABoxOnlyWithTheSameContents) {
    // Every length up to past the short compare, one character changed at each place in turn.
    for (int n = 1; n <= 40; ++n) {
        std::vector<QChar> buffer(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            buffer[static_cast<std::size_t>(i)] = QChar(u'a' + i % 26);
        const QString raw = QString::fromRawData(buffer.data(), n);
        // This constructor copies the characters, so it keeps the unchanged text while raw follows
        // the buffer.
        const QString original(buffer.data(), n);
        for (int place = 0; place < n; ++place) {
            ReportRow first;
            first.event = raw;
            QChar& changed = buffer[static_cast<std::size_t>(place)];
            // The buffer otherwise holds only letters from a to z, so '#' is a real change at any
            // place.
            changed = u'#';
            ReportRow second;
            second.event = raw;
            ASSERT_EQ(*second.event, QString(buffer.data(), n)) << n << " " << place;
            ASSERT_FALSE(second.event.sharesBoxWith(first.event)) << n << " " << place;
            // Puts back the letter the fill loop wrote, such as b at place 27, since 27 % 26 is 1.
            // Without this the next place would start from altered text.
            changed = QChar(u'a' + place % 26);
            ReportRow third;
            third.event = raw;
            ASSERT_TRUE(third.event.sharesBoxWith(first.event)) << n << " " << place;
            ASSERT_EQ(*first.event, original) << n << " " << place;
        }
    }
}

// Boxes made on a thread that has ended must stay usable, and must bear being copied and released
// on other threads.
TEST(OptionalString, RowsMadeOnOneThreadGoOnAnother) {
    ReportRows rows;
    QString name;
    std::thread([&rows, &name] {
        name = QStringLiteral("Mortgage ") + QString::number(1);
        for (int i = 0; i < 2000; ++i) {
            ReportRow& row = rows.emplace_back();
            // Even rows share one name, while odd rows build their text anew from seven variants,
            // so both shared and repeated strings occur.
            row.event = i % 2 == 0 ? name : QStringLiteral("Payment %1").arg(i % 7);
            row.originalEvent = row.event;
        }
    }).join(); // the thread's memo is released here; the rows keep their boxes
    ReportRows copies = rows;
    std::thread([moved = std::move(rows)]() mutable { moved.clear(); }).join();
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const QString expected = i % 2 == 0 ? name : QStringLiteral("Payment %1").arg(i % 7);
        ASSERT_EQ(copies[i].event, expected) << i;
        ASSERT_EQ(copies[i].originalEvent, copies[i].event) << i;
    }
    // Rows copied and released on several threads at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([copy = copies]() mutable {
            ReportRows more = copy;
            copy.clear();
            more.clear();
        });
    for (std::thread& t : threads)
        t.join();
    // The rows kept here still hold the boxes, so the name must survive all the releases above.
    EXPECT_EQ(copies.front().event, name);
}

// Text fields follow the same key rules as the others: null clears, and a wrong type is refused.
TEST(OptionalString, KeysRoundTripThroughValues) {
    ReportRow row;
    ASSERT_TRUE(row.setValue("nameLookup", Value("Student loan")));
    EXPECT_EQ(row.nameLookup, QStringLiteral("Student loan"));
    EXPECT_EQ(row.value("nameLookup"), Value("Student loan"));
    // This is a value holding a null string, not a null value, so it sets the key instead of
    // clearing it.
    ASSERT_TRUE(row.setValue("event", Value(QString())));
    EXPECT_EQ(row.presentKeys(), (QStringList{"event", "nameLookup"}));
    EXPECT_FALSE(row.setValue("account", Value(3)));
    EXPECT_FALSE(row.account.has_value());
    ASSERT_TRUE(row.setValue("nameLookup", Value()));
    EXPECT_FALSE(row.nameLookup.has_value());
    EXPECT_EQ(row.presentKeys(), QStringList{"event"});
}

TEST(OptionalColor, ReadsAndWritesAsAnOptionalColor) {
    // An invalid QColor is a present value here, distinct from no colour, and the last state keeps
    // its HSV form.
    const std::optional<QColor> states[] = {std::nullopt, QColor(), QColor(Qt::red),
                                            QColor::fromRgbF(0.25F, 0.5F, 0.75F, 0.5F),
                                            QColor::fromHsv(120, 200, 100)};
    for (const std::optional<QColor>& a : states) {
        const OptionalColor c = a;
        EXPECT_EQ(c.has_value(), a.has_value());
        EXPECT_EQ(std::optional<QColor>(c), a);
        EXPECT_EQ(c.value_or(Qt::blue), a.value_or(Qt::blue));
        const OptionalColor copy = c;
        // A copy shares the box when there is a colour; with none there is no box, so the answer
        // is false.
        EXPECT_EQ(copy.sharesBoxWith(c), a.has_value());
        for (const std::optional<QColor>& b : states) {
            EXPECT_EQ(c == OptionalColor(b), a == b);
            EXPECT_EQ(c == b, a == b);
        }
    }
    OptionalColor c = Qt::green;
    EXPECT_EQ(c, QColor(Qt::green));
    EXPECT_EQ(c->spec(), QColor::Rgb);
    c.reset();
    EXPECT_EQ(c, std::nullopt);
    EXPECT_THROW((void)c.value(), std::bad_optional_access);
    EXPECT_EQ(c.emplace(Qt::white), QColor(Qt::white));

    // A row's details copied keep their colours when the original goes.
    auto original = std::make_unique<ReportRow>();
    // The row is held by pointer so that it can be destroyed while its copy is still in use.
    original->editDetails().dateColor = colorAtIndex(4);
    const ReportRow copy = *original;
    original.reset();
    EXPECT_EQ(copy.details().dateColor, colorAtIndex(4));
    EXPECT_EQ(colorFromValue(copy.value("dateColor")), colorAtIndex(4));
}

// Assigning an equal colour reuses a box only while the thread's memo still holds it; equality
// does not depend on that.
TEST(OptionalColor, EqualColorsAssignedOnOneThreadShareABox) {
    ReportRow first;
    first.amountColor = QColor(Qt::red);
    // Nine other colours push red out of the thread's memo of eight.
    ReportRow others[9];
    // The nine colours all differ, from 0, 0, 0 up to 8, 16, 24, so together they exceed the eight
    // places.
    for (int i = 0; i < 9; ++i)
        others[i].interestColor = QColor::fromRgb(i, 2 * i, 3 * i);
    ReportRow second;
    second.amountColor = QColor(Qt::red);
    // Equals the last of the nine, which is recent enough to remain in the memo even after red was
    // added again.
    second.interestColor = QColor::fromRgb(8, 16, 24);
    EXPECT_FALSE(second.amountColor.sharesBoxWith(first.amountColor)); // fell out: a box of its own
    EXPECT_TRUE(second.interestColor.sharesBoxWith(others[8].interestColor));
    EXPECT_EQ(second.amountColor, first.amountColor);
    // A colour equal by value but of another spec is another colour.
    ReportRow third;
    // The conversion keeps the shade but changes the spec, and the box must keep the Hsv form
    // instead of reusing the Rgb one.
    third.amountColor = QColor(Qt::red).toHsv();
    EXPECT_FALSE(third.amountColor.sharesBoxWith(second.amountColor));
    EXPECT_EQ(third.amountColor->spec(), QColor::Hsv);
    // Boxes made on one thread go with rows dropped on another.
    std::vector<ReportRow> rows(3);
    std::thread([&rows] {
        for (ReportRow& row : rows)
            row.amountColor = QColor(Qt::blue);
    }).join();
    EXPECT_TRUE(rows[2].amountColor.sharesBoxWith(rows[0].amountColor));
    rows.clear();
}

// A lasting colour's rows share its box on every thread, and dropping them leaves it usable.
TEST(OptionalColor, ALastingColorIsSharedAndOutlivesItsRows) {
    // Being static, the lasting colour outlives the rows and the thread below that use its box.
    static const OptionalColor::Lasting kTeal(QColor(0, 128, 128));
    std::vector<ReportRow> rows(4);
    std::thread([&rows] {
        for (ReportRow& row : rows)
            row.amountColor = kTeal;
    }).join();
    // Copying from field to field passes the box on, so a different field of another row shares it
    // too.
    rows[0].interestColor = rows[1].amountColor;
    EXPECT_TRUE(rows[3].amountColor.sharesBoxWith(rows[0].amountColor));
    // Converting the lasting colour directly gives the same box as going through a row.
    EXPECT_TRUE(rows[0].interestColor.sharesBoxWith(OptionalColor(kTeal)));
    EXPECT_EQ(rows[2].amountColor, QColor(0, 128, 128));
    rows.clear();
    const OptionalColor again = kTeal;
    EXPECT_EQ(again, QColor(0, 128, 128));
    // A row with no colour set gives a null value, which converts back to no colour.
    EXPECT_EQ(colorFromValue(ReportRow().value("amountColor")), std::nullopt);
}

// Ordering has to match std::optional as well, where an absent day sorts before any present one,
// even the distant past.
TEST(OptionalDay, ReadsWritesAndOrdersAsAnOptionalDay) {
    const std::optional<Day> states[] = {std::nullopt,    Day::distantPast(), ymd(1, 1, 1),
                                         ymd(2009, 3, 5), ymd(2009, 3, 6),    Day::never()};
    for (const std::optional<Day>& a : states) {
        const OptionalDay d = a;
        EXPECT_EQ(d.has_value(), a.has_value());
        EXPECT_EQ(std::optional<Day>(d), a);
        EXPECT_EQ(d.value_or(ymd(2000, 1, 1)), a.value_or(ymd(2000, 1, 1)));
        for (const std::optional<Day>& b : states) {
            EXPECT_EQ(d == OptionalDay(b), a == b);
            EXPECT_EQ(d == b, a == b);
            EXPECT_EQ(d < OptionalDay(b), a < b);
            EXPECT_EQ(d < b, a < b);
            EXPECT_EQ(d >= b, a >= b);
            if (b) {
                // Comparison with a plain Day takes a different operand type, so it is checked
                // apart from the optional forms.
                EXPECT_EQ(d == *b, a == *b);
                EXPECT_EQ(d < *b, a < *b);
            }
        }
    }
    OptionalDay d;
    EXPECT_THROW((void)d.value(), std::bad_optional_access);
    EXPECT_EQ(d.emplace(ymd(2010, 1, 31)), ymd(2010, 1, 31));
    d.reset();
    EXPECT_EQ(d, std::nullopt);
}

TEST(OptionalInteger, ReadsAndWritesAsAnOptionalInteger) {
    // Zero, minus one and the maximum all count as present values; none of them may read as
    // absent.
    const std::optional<std::int64_t> states[] = {std::nullopt, 0, -1, 42,
                                                  std::numeric_limits<std::int64_t>::max()};
    for (const std::optional<std::int64_t>& a : states) {
        const OptionalInteger i = a;
        EXPECT_EQ(i.has_value(), a.has_value());
        EXPECT_EQ(std::optional<std::int64_t>(i), a);
        EXPECT_EQ(i.value_or(7), a.value_or(7));
        for (const std::optional<std::int64_t>& b : states)
            EXPECT_EQ(i == OptionalInteger(b), a == b);
    }
    // The lowest integer is the absent order: setting it is refused, as a wrong value is.
    ReportRow row;
    EXPECT_TRUE(row.setValue(QStringLiteral("order"), Value(5LL)));
    EXPECT_EQ(row.order, 5);
    // The refusal leaves the earlier 5 in place, as the next line checks.
    EXPECT_FALSE(row.setValue(QStringLiteral("order"), Value(std::numeric_limits<long long>::min())));
    EXPECT_EQ(row.order, 5);
    row.order.reset();
    EXPECT_THROW((void)row.order.value(), std::bad_optional_access);
}

// Absent must not behave like false: only the absent state changes its answer with the fallback
// given to value_or().
TEST(OptionalBool, KeepsAbsentFalseAndTrueApart) {
    const std::optional<bool> states[] = {std::nullopt, false, true};
    for (const std::optional<bool>& a : states) {
        const OptionalBool flag = a;
        EXPECT_EQ(flag.has_value(), a.has_value());
        EXPECT_EQ(std::optional<bool>(flag), a);
        EXPECT_EQ(flag.value_or(true), a.value_or(true));
        EXPECT_EQ(flag.value_or(false), a.value_or(false));
        EXPECT_EQ(flag == true, a == true);
        // An absent flag equals neither true nor false, so this comparison is not the same as
        // testing for not true.
        EXPECT_EQ(flag == false, a == false);
        for (const std::optional<bool>& b : states)
            EXPECT_EQ(flag == OptionalBool(b), a == b);
    }
    OptionalBool flag = false;
    // The flag is present and holds false, so dereferencing gives the stored value, not whether
    // there is one.
    EXPECT_FALSE(*flag);
    flag.reset();
    EXPECT_THROW((void)flag.value(), std::bad_optional_access);
}

// Advance rows keep the same key rules as report rows: null clears, and unknown keys and wrong
// types are refused.
TEST(AdvanceRow, KeysReachTheirFields) {
    AdvanceRow row;
    ASSERT_TRUE(row.setValue("date", Value(ymd(2009, 3, 1))));
    ASSERT_TRUE(row.setValue("amount", Value(dec("42.10"))));
    ASSERT_TRUE(row.setValue("credit", Value(true)));
    ASSERT_TRUE(row.setValue("color", colorValue(colorAtIndex(4))));
    EXPECT_EQ(row.date, ymd(2009, 3, 1));
    EXPECT_EQ(row.value("amount"), Value(dec("42.1")));
    EXPECT_EQ(row.value("credit"), Value(true));
    EXPECT_EQ(row.color, colorAtIndex(4));
    EXPECT_TRUE(row.value("debtOnly").isNull());
    ASSERT_TRUE(row.setValue("debtOnly", Value(false)));
    // A stored false reads back as false, while the unset field two lines earlier read as null.
    EXPECT_EQ(row.value("debtOnly"), Value(false));
    ASSERT_TRUE(row.setValue("debtOnly", Value()));
    EXPECT_FALSE(row.debtOnly.has_value());
    EXPECT_FALSE(row.setValue("date", Value("soon")));
    // This key is unknown to the row, so writing it fails and reading it gives null.
    EXPECT_FALSE(row.setValue("authorize", Value(true)));
    EXPECT_TRUE(row.value("authorize").isNull());
}

} // namespace
} // namespace vz
