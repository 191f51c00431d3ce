/*
 * Writes each message to the main log stamped with the current local time, with Gregorian year and
 * milliseconds.
 */
#include "ApplicationSupport/time/TimestampedLog.h"

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ApplicationSupport/time/FormatDateTime.h"

namespace mirun {

void LogWithTimestamp(const std::string& Text) {
    MainLog().Message(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", NowLocal()) + " " + Text + "\r\n");
}

}  // namespace mirun
