// The GUI tests' main: one QApplication (offscreen, set by CMake) and Qt's test
// mode, so nothing reads or writes the developer's own settings.
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Never a real display, even where ctest's environment is not applied
    // (test discovery runs the executable bare).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
