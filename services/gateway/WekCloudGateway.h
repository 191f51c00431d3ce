#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ApplicationSupport/dataset/ClientDataSetField.h"
#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

// The client of the central database gateway: SQL text goes out in JSON over HTTPS, rows come
// back as a client dataset in its text form, and pending changes go out the same way. Every
// routine runs on the calling thread (in the station: the update thread only) and reports a
// failure by throwing; data packets are those of TClientDataSet::Data and Delta.

inline constexpr char kWekCloudGatewayPort[] = "443";
// Tries of one call before it gives up; failed tries switch to the other host.
inline constexpr int kWekCloudGatewayTries = 11;

// The current gateway host: one of the two gateway hosts, drawn at random on first use. Only a
// failed try switches it; a success never switches back.
std::string WekCloudGatewayHost();
void SetWekCloudGatewayHost(const std::string& host);
// Makes the other gateway host current.
void SwitchGatewayHost();

// The bearer token of every request: the upper-case hex MD5 of a fixed text and the local date
// "yyyy-mm-dd" of localNow. A try after local midnight carries the next day's token.
std::string WekCloudGatewayToken(TDateTime localNow);

// Runs the statement through "/wek1/getcds" and sets Data to the packet of its result. Leaves
// Data as it was when the reply's "result" does not load as a dataset. Throws
// std::runtime_error "Error Wek_Kavix_GetDataSet8099" after the last of its tries.
void Wek_Kavix_GetDataSet8099(const std::string& SQL, ByteString& Data);

// The first field of the first row of the query's result; null when it has no rows. Passes on
// the errors of the query, and DataPacketError when the query gave no packet.
FieldValue OfficeQueryValue(const std::string& SQL);

// Sends the pending changes (a Delta packet) with the statement that read the rows through
// "/wek1/updatecds" and returns once the gateway answered with well-formed JSON, whatever it
// says. Throws std::runtime_error "Error Wek_Kavix_UpdateDelta" after the last of its tries.
void Wek_Kavix_UpdateDelta(const ByteString& Delta, const std::string& SQL);

// The "/wek2" pair. A query is only sent while the gateway's port answered the last probe (at
// most one probe per 30 minutes); a reply is accepted when it is JSON with a "result" and, for
// a SELECT and for every update, no "MessageCode" other than 200. Throw std::runtime_error
// "Error Wek_Cloud_GetDataSet" / "Error Wek_Cloud_UpdateDelta" after the last of their tries.
void Wek_Cloud_GetDataSet(const std::string& SQL, ByteString& Data);
int Wek_Cloud_UpdateDelta(const ByteString& Delta, const std::string& SQL);
void GetDataCenterDataSet(const std::string& SQL, ByteString& Data);
int UpdateDataCenterDelta(const ByteString& Delta, const std::string& SQL);

// Holds the gateway calls of the current thread to a deadline while it lives: each exchange is
// cut to what is left of it, and once nothing is left a call throws std::runtime_error "Error
// gateway deadline passed" instead of trying again. Scopes do not nest.
class GatewayDeadlineScope {
public:
    explicit GatewayDeadlineScope(std::chrono::steady_clock::time_point deadline);
    ~GatewayDeadlineScope();
    GatewayDeadlineScope(const GatewayDeadlineScope&) = delete;
    GatewayDeadlineScope& operator=(const GatewayDeadlineScope&) = delete;
};

// The port probe of the "/wek2" pair, on a monotonic millisecond tick; 0 until the first probe.
inline constexpr std::uint64_t kGatewayCheckIntervalMs = 1800000;
extern std::atomic<bool> xWekCloudGatewayServerConnectCheckOK;
extern std::atomic<std::uint64_t> LastGatewayCheckTick;

// What the gateway client takes from the machine; tests replace them.
struct WekCloudGatewaySeams {
    std::function<TDateTime()> localNow;
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<std::uint64_t()> tickCount;
    std::function<bool(const std::string& host, int port)> portProbe;
};

// The machine's own: NowLocal, GatewayWorkerPause, a monotonic clock, IsPortOpened.
WekCloudGatewaySeams RealWekCloudGatewaySeams();
// Replaces the seams (a member left empty takes the real one) and returns the ones before.
// Not for use while a gateway call runs.
WekCloudGatewaySeams SetWekCloudGatewaySeams(WekCloudGatewaySeams seams);

}  // namespace mirun
