/*
 * Checks the order in which Settings looks for an answer, and how it keeps stored values in memory
 * while writing them through to QSettings. The fixture points QSettings at a temporary directory,
 * so the user's real settings are left alone. Plain QSettings() objects serve as a second way to
 * the same store, to see or change it without Settings knowing.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "platform/Settings.h"

using namespace vz;

namespace {

// Each test writes its own keys into a settings file of its own.
class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // One object shared by the tests, so what one leaves behind can be seen by the next.
    Settings& settings = Settings::shared();

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A QSettings() built without arguments takes this format and path. Both must be set
        // before the first one is built, since setPath does not affect existing objects.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }
    void TearDown() override { settings.clearOverrides(); }
};

// Override, then the stored setting, then the registered default, then null.
TEST_F(SettingsTest, AnswersOverrideThenStoredThenDefaultThenNull) {
    const QString key = QStringLiteral("settingsTestOrder");
    EXPECT_FALSE(settings.value(key).isValid());
    settings.registerDefaults({{key, 30}});
    EXPECT_EQ(settings.intValue(key), 30);
    EXPECT_EQ(settings.registeredDefault(key), QVariant(30));
    settings.setValue(key, 45);
    EXPECT_EQ(settings.intValue(key), 45);
    EXPECT_EQ(QSettings().value(key).toInt(), 45) << "setValue writes through";
    {
        // Overrides hide the stored 45 without changing it. They end in reverse order of their
        // creation: 8, then 7, then 45 again.
        const SettingsOverride outer(key, 7);
        EXPECT_EQ(settings.intValue(key), 7);
        {
            const SettingsOverride inner(key, 8);
            EXPECT_EQ(settings.intValue(key), 8);
        }
        EXPECT_EQ(settings.intValue(key), 7) << "an inner override puts the outer one back";
    }
    EXPECT_EQ(settings.intValue(key), 45);
    // Removes the stored value only; the registered default 30 answers again.
    settings.removeValue(key);
    EXPECT_EQ(settings.intValue(key), 30);
    EXPECT_FALSE(QSettings().contains(key));
}

// A stored value is read once; later reads do not go to the disk again.
TEST_F(SettingsTest, StoredValuesAreReadOnceAndKept) {
    const QString key = QStringLiteral("settingsTestKept");
    QSettings().setValue(key, QStringLiteral("first"));
    EXPECT_EQ(settings.stringValue(key), QStringLiteral("first"));
    // Changes the store without telling Settings, which must still answer "first".
    QSettings().setValue(key, QStringLiteral("behind its back"));
    EXPECT_EQ(settings.stringValue(key), QStringLiteral("first"));
    // Writing through Settings replaces the kept value too.
    settings.setValue(key, QStringLiteral("second"));
    EXPECT_EQ(settings.stringValue(key), QStringLiteral("second"));
}

TEST_F(SettingsTest, StandardDefaultsAreRegistered) {
    settings.registerStandardDefaults();
    EXPECT_EQ(settings.registeredDefault(QStringLiteral("snapshotDuration")), QVariant(30));
    EXPECT_EQ(settings.registeredDefault(QStringLiteral("showSplashScreen")), QVariant(true));
    EXPECT_EQ(settings.registeredDefault(QStringLiteral("autoClearCharges")), QVariant(false));
    const SettingsOverride on(QStringLiteral("autoClearCharges"), true);
    EXPECT_TRUE(settings.boolValue(QStringLiteral("autoClearCharges")));
}

} // namespace
