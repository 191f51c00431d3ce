// mirun_demo: runs the station with a virtual card reader and every outside service standing
// in on this machine. See scripts/demo.sh.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/demo/DemoRunner.h"

namespace {

constexpr char kUsage[] =
    "usage: mirun_demo --folder DIR --station PRAVELO [--auto] [--persons N] [--platform NAME]\n";

}  // namespace

int main(int argc, char** argv) {
    mirun::demo::DemoRunnerOptions options;
    // Options with a value consume the next argument. One given last without its value, or any
    // unknown word, prints the usage and returns 2.
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--folder" && hasValue) {
            options.folder = argv[++i];
        } else if (option == "--station" && hasValue) {
            options.station = argv[++i];
        } else if (option == "--platform" && hasValue) {
            options.platform = argv[++i];
        } else if (option == "--persons" && hasValue) {
            // atoi gives 0 for a non-number, which the range check below rejects.
            options.persons = std::atoi(argv[++i]);
        } else if (option == "--auto") {
            options.automatic = true;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Folder and station are required, and at most two persons fit since DemoCards holds two.
    if (options.folder.empty() || options.station.empty() || options.persons < 1 ||
        options.persons > 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return mirun::demo::RunDemo(options);
}
