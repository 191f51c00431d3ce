/*
 * Writes one line to the main log: the current local date and time, a space, the text, then CR LF.
 */
#include "ApplicationSupport/TimestampedLog.h"

#include "ApplicationSupport/DateTime.h"
#include "ApplicationSupport/FormatDateTime.h"
#include "ApplicationSupport/LogSession.h"

namespace mirun {

void LogWithTimestamp(const std::string& Text) {
    MainLog().Message(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", NowLocal()) + " " + Text + "\r\n");
}

}  // namespace mirun
