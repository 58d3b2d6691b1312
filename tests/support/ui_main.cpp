// Test entry for widget tests: a QApplication exists (offscreen by default).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // Test discovery runs the program without the test environment: default
    // to the offscreen platform there too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
