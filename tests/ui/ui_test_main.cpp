// The window tests' entry point: one QApplication for every test, offscreen unless told.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "algos.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    pb::EnterAlgosModule();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
