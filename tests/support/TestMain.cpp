// Test entry point: a QCoreApplication exists for the whole run so that code using
// Qt's event machinery, settings and locale works as it does in the application.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VedazazTests"));
    QCoreApplication::setApplicationName(QStringLiteral("VedazazTests"));
    return RUN_ALL_TESTS();
}
