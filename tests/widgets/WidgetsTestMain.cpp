// Entry point of the chart tests: they measure text and drive widgets, so a QApplication (not
// only the core application the other test programs start) exists for the whole run. Labels are
// checked in the United States locale unless a test sets another.
#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the program without the test environment; it needs no display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VedazazTests"));
    QApplication::setApplicationName(QStringLiteral("VedazazTests"));
    // Amounts format in the default locale, dates in the user's locale, which follows the default.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
