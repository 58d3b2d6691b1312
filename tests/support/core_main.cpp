// Test entry for core tests: a QCoreApplication exists, as in the program
// (it also takes the process locale from the environment, as the program does).
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
