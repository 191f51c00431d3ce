#pragma once

#include <string>

namespace mirun {

// Logs the local time as "yyyy-mm-dd hh:nn:ss.zzz", a blank, Text and CR LF as a message.
void LogWithTimestamp(const std::string& Text);

}  // namespace mirun
