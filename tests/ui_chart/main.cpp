// The chart tests' entry point: the catalogue, then one QApplication, offscreen, for every test.
#include <gtest/gtest.h>

#include <QApplication>

#include "algos.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    pb::EnterAlgosModule();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
