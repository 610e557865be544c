#include <gtest/gtest.h>

#include <thread>

#include "DayPrinter.h"
#include "platform/DateFormatters.h"
#include "platform/UserLocale.h"
#include "support/TestValues.h"

using vz::Day;

namespace {

using vz::test::ymd;

class DateFormattersTest : public ::testing::Test {
protected:
    void SetUp() override {
        vz::clock::setNowForTesting([] { return ymd(2009, 6, 1).midnight(); });
    }
    void TearDown() override {
        vz::setUserLocaleForTesting(std::nullopt);
        vz::clock::setNowForTesting({});
        vz::clock::setLocalTimeZoneForTesting(std::nullopt);
    }
    static void useLocale(const char* name) {
        vz::setUserLocaleForTesting(QLocale(QString::fromLatin1(name)));
    }
};

} // namespace

TEST_F(DateFormattersTest, ShortDateInTheUsersLocaleRoundTrips) {
    const struct {
        const char* locale;
        const char* text;
    } cases[] = {
        {"en_US", "3/5/09"}, {"en_GB", "05/03/2009"}, {"de_DE", "05.03.09"}, {"ja_JP", "2009/03/05"}};
    for (const auto& c : cases) {
        useLocale(c.locale);
        const vz::DateFormatter& f = vz::dateFormatter();
        EXPECT_EQ(f.locale(), QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(f.stringFromDate(ymd(2009, 3, 5)), QString::fromLatin1(c.text)) << c.locale;
        EXPECT_EQ(f.dateFromString(QString::fromLatin1(c.text)), ymd(2009, 3, 5)) << c.locale;
    }
}

TEST_F(DateFormattersTest, EveryDayPrintsAsItsOwnDateWhateverTheZone) {
    useLocale("en_GB");
    for (int offset : {-12, -5, 0, 9, 14}) {
        vz::clock::setLocalTimeZoneForTesting(QTimeZone(offset * 3600));
        EXPECT_EQ(vz::dateFormatter().stringFromDate(ymd(2009, 12, 31)), QStringLiteral("31/12/2009"));
        // An instant prints as its GMT day.
        const vz::Instant lateEvening = ymd(2009, 12, 31).midnight();
        EXPECT_EQ(vz::dateFormatter().stringFromDate(vz::Instant::fromMSecsSinceEpoch(
                      lateEvening.msecsSinceEpoch() + 23 * 3600000LL + 1800000)),
                  QStringLiteral("31/12/2009"));
    }
}

TEST_F(DateFormattersTest, ParsingIsLenientOnlyInDigitCountsAndYears) {
    useLocale("en_US"); // M/d/yy
    const vz::DateFormatter& us = vz::dateFormatter();
    const struct {
        const char* text;
        std::optional<Day> day;
    } cases[] = {
        {"3/5/09", ymd(2009, 3, 5)},     {"03/05/09", ymd(2009, 3, 5)},
        {" 3/5/2009 ", ymd(2009, 3, 5)}, {"12/31/28", ymd(2028, 12, 31)},
        {"1/1/29", ymd(1929, 1, 1)},     {"2/29/2000", ymd(2000, 2, 29)},
        {"2/29/09", std::nullopt},       {"13/1/09", std::nullopt},
        {"3/5", std::nullopt},           {"", std::nullopt},
        {"March 5", std::nullopt},       {"3/5/09x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(us.dateFromString(QString::fromLatin1(c.text)), c.day) << c.text;

    useLocale("de_DE"); // dd.MM.yy
    EXPECT_EQ(vz::dateFormatter().dateFromString(QStringLiteral("5.3.09")), ymd(2009, 3, 5));
    EXPECT_EQ(vz::dateFormatter().dateFromString(QStringLiteral("05.03.2009")), ymd(2009, 3, 5));
}

TEST_F(DateFormattersTest, FormatterIsPerThreadAndFollowsLocaleChanges) {
    useLocale("en_US");
    const vz::DateFormatter* mine = &vz::dateFormatter();
    EXPECT_EQ(mine, &vz::dateFormatter());
    const vz::DateFormatter* other = nullptr;
    QString otherText;
    std::thread([&] {
        other = &vz::dateFormatter();
        otherText = other->stringFromDate(ymd(2009, 3, 5));
    }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(otherText, QStringLiteral("3/5/09"));

    useLocale("en_GB");
    EXPECT_EQ(vz::dateFormatter().stringFromDate(ymd(2009, 3, 5)), QStringLiteral("05/03/2009"));
}

TEST(QifDate, WritesAndReadsMonthDayYear) {
    const struct {
        Day day;
        const char* text;
    } cases[] = {
        {ymd(2009, 3, 5), "03/05/2009"}, {ymd(2009, 12, 31), "12/31/2009"}, {ymd(1999, 1, 1), "01/01/1999"}};
    for (const auto& c : cases) {
        EXPECT_EQ(vz::qifDateString(c.day), QString::fromLatin1(c.text));
        EXPECT_EQ(vz::qifDateFromString(QString::fromLatin1(c.text)), c.day);
    }
    EXPECT_EQ(vz::qifDateFromString(u" 3/5/2009\r"), ymd(2009, 3, 5));
    for (const char16_t* bad : {u"", u"03/05/09", u"03/05", u"3-5-2009", u"02/29/2009", u"13/01/2009",
                                u"03/05/20091", u"003/05/2009", u"03//2009", u"03/05/2009/"}) {
        EXPECT_FALSE(vz::qifDateFromString(bad).has_value()) << QString::fromUtf16(bad).toStdString();
    }
}
