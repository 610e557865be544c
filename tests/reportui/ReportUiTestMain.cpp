// Test entry point of the report table and its buttons: a QApplication on the offscreen
// platform for the whole run.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VedazazTests"));
    QApplication::setApplicationName(QStringLiteral("VedazazTests"));
    return RUN_ALL_TESTS();
}
