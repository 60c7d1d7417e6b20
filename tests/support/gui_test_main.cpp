// The main of the GUI test programs: an application object on the offscreen
// platform, the test mode of the standard paths under a home of the process's
// own (tests run in parallel, and one's saved settings must not reach another's
// window), the host's type faces.
#include <QApplication>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/ui/geometry.h"

int main(int argc, char** argv) {
    // Also when the test runner lists the tests, outside ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (home.isValid()) qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    host::ui::install_font_substitutions();
    if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    return RUN_ALL_TESTS();
}
