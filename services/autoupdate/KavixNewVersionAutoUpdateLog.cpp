#include "services/autoupdate/KavixNewVersionAutoUpdateLog.h"

#include <cstdio>
#include <exception>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/ProcessControl.h"

namespace mirun {

void AutoUpdateLog(const std::string& Text) {
    MainLog().Message(Text);
    try {
        if (HasConsoleOutput()) {
            std::fprintf(stdout, "%s\n", Text.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception&) {
        // Standard output is a courtesy; the log has the line.
    }
}

void AutoUpdateError(const std::string& Text) {
    MainLog().Error(Text);
}

}  // namespace mirun
