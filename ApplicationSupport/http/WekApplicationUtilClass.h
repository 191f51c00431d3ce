#pragma once

#include <string>

#include "ApplicationSupport/http/NetworkProbes.h"
#include "ApplicationSupport/invocation/Rtti.h"

namespace mirun {

// The application utility unit's event handlers. Its class methods are published in this
// order, so invocation by name reaches them as "WekApplicationUtil.WekApplicationUtilClass".
class WekApplicationUtilClass {
public:
    WekApplicationUtilClass() = delete;

    // Marks a probe's TCP client as connected: its Tag becomes 999. Other senders are left alone.
    static void OnIndyConnected(RttiObject* Sender);

    // A probe's status; nothing is done with it.
    static void OnStatus(RttiObject* Sender, TcpProbeStatus Reason, const std::string& Value);

    // Logs the error "WekApplicationUtilClass.OnMormotAuthentificationFailed : <Retry>" and
    // answers with the unit's stored credentials (none are ever stored: both empty), not
    // hashed. Always true.
    static bool OnMormotAuthentificationFailed(int Retry, std::string& UserName,
                                               std::string& Password, bool& PasswordHashed);

    // Saves the current call stack as text to the program folder + "/" + FileName. A file name
    // that would leave the program folder is refused; failures are logged, never raised.
    static void LogStackTrace(const std::string& FileName);

    static const RttiClass& ClassType();
};

}  // namespace mirun
