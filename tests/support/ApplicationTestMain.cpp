// Entry point of the test programs that start the real application object (the shell and the
// panes): one for the whole run, on Qt's offscreen platform, with the user's settings, support
// folder and cached run results in a temporary folder of its own (test programs run in
// parallel, so the shared test-mode folders would not do).
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ui/shell/VedazazApplication.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    vz::VedazazApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
