/*
 * Runs a command line in a working folder through SpawnAndWait and returns only the output text it
 * captured.
 */
#include "ApplicationSupport/system/ProcessControl.h"
#include "services/callfamily/WekRTCFireBaseUnit.h"

namespace mirun {

std::string RunCommandCaptureOutput(const std::vector<std::string>& commandLine,
                                    const std::string& workDir) {
    std::string output;
    SpawnAndWait(commandLine, workDir, &output);
    return output;
}

}  // namespace mirun
