// Test entry point of the interface kit: a QApplication on the offscreen platform for the
// whole run, with the pop-up editors' animations off so that every step finishes at once.
#include <QApplication>
#include <gtest/gtest.h>

#include "widgets/kit/PopUpEditor.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VedazazTests"));
    QApplication::setApplicationName(QStringLiteral("VedazazTests"));
    vz::PopUpEditor::setAnimated(false);
    return RUN_ALL_TESTS();
}
