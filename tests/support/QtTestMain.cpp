// Test entry for suites that touch Qt: one application object on the offscreen platform
// unless the environment chose another (the screenshot test runs under Xvfb), and the build
// folder in MIRUN_TEST_BINARY_DIR, where tests find the station's executable.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>

#include "tools/standin/TempDir.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("MIRUN_TEST_BINARY_DIR", MIRUN_BUILD_DIR, 0);
    int result = 0;
    {
        // The station keeps downloads under the application-data folder: never the tester's
        // own.
        mirun::test::TempDir applicationData;
        ::setenv("XDG_DATA_HOME", applicationData.Path().c_str(), 1);
        testing::InitGoogleTest(&argc, argv);
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    // Ended as the station ends (TerminateApplication): a detached worker a test started, such
    // as the update check, may still be running, and the exit handlers (the TLS library's
    // clean-up among them) would take what it uses from under it.
    std::fflush(nullptr);
    ::_exit(result);
}
