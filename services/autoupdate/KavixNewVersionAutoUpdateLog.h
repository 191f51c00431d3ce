#pragma once

#include <string>

namespace mirun {

// A step of the update: a message to the log session "Main", and a line on standard output
// when the process has one.
void AutoUpdateLog(const std::string& Text);

// A failure of the update: an error to the log session "Main".
void AutoUpdateError(const std::string& Text);

}  // namespace mirun
