// The whole road of the demo, played by its automatic officer against the stand-ins, which
// answer at once: the officer's identification and two persons from card to result form.
// Prints each step with the time it took (the wait for the station to be ready for it).
#include <cstdio>

#include "tools/demo/DemoRunner.h"
#include "tools/standin/TempDir.h"

int main() {
    mirun::test::TempDir folder;
    mirun::demo::DemoRunnerOptions options;
    options.folder = folder.Path();
    options.station = MIRUN_STATION_EXECUTABLE;
    options.platform = "offscreen";
    options.automatic = true;
    options.persons = 2;
    const int exitCode = mirun::demo::RunDemo(options);
    std::printf(
        "(each line: seconds since the demo started, the step, in brackets the time it "
        "waited for the station)\n");
    return exitCode;
}
