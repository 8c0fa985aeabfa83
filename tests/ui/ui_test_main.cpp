// The window tests' entry point: one application object for every test, offscreen unless told.
#include <gtest/gtest.h>

#include <cstdlib>

#include "algos.h"
#include "guarded_application.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    pb::EnterAlgosModule();
    pb::ui::GuardedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
