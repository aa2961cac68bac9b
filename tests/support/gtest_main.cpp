#include <gtest/gtest.h>

#include "platform/UiHost.h"

// Every test binary starts with the headless host and no log file; a test
// that needs another host installs a ScopedUiHost.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
