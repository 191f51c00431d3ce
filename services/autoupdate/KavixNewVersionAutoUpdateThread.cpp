/*
 * Runs the auto-update cycle on a worker thread. Each pass records this computer's running version
 * in a status row and reads the executable's catalogue entry. When the catalogue version is newer,
 * the pass fetches the download until its MD5 matches and then installs it. Execute repeats passes
 * with minute-by-minute waits until Terminated, while DoRunCheckNewVersionSync runs one pass on
 * the caller's thread without asking before a restart. AutoUpdateEnvironment carries the pause,
 * download, start, terminate and release calls, so a pass can be driven without real network or
 * process effects.
 */
#include "services/autoupdate/KavixNewVersionAutoUpdateThread.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "ApplicationSupport/dataset/ClientDataSet.h"
#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/DetachedWorker.h"
#include "ApplicationSupport/system/MainThread.h"
#include "ApplicationSupport/system/ProcessControl.h"
#include "ApplicationSupport/text/ColonFields.h"
#include "ApplicationSupport/time/DateTime.h"
#include "BuildInfo.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateDownload.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateLog.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateSql.h"
#include "services/gateway/WekCloudGateway.h"
#include "services/gateway/WekCloudGatewayPause.h"

namespace mirun {
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The station code of the status row; nothing in the station sets another.
constexpr char kStationCode[] = "00000";
// The minutes between passes when SleepMinute is still 0 as Execute starts.
constexpr int kDefaultSleepMinutes = 60;

struct InstanceRelease {
    std::mutex mutex;
    std::function<void()> release;
};

// Never destroyed: the update thread may call it while the process ends.
InstanceRelease& ReleaseHook() {
    static auto* const hook = new InstanceRelease;
    return *hook;
}

// The hook is copied under the lock and called outside it. A slow release therefore does not hold
// the mutex, and a release that calls SetAutoUpdateInstanceRelease does not block on it.
void ReleaseSingleInstance() {
    std::function<void()> release;
    {
        std::lock_guard lock(ReleaseHook().mutex);
        release = ReleaseHook().release;
    }
    if (release) {
        release();
    }
}

// The four fields of a version as numbers: "05.012.0007.0114" is 5.12.7.114.
std::array<std::uint64_t, 4> VersionFields(const std::string& version) {
    // Points become colons so GetColonField can split the text; field i + 1 holds the i-th number.
    std::string colons = version;
    std::replace(colons.begin(), colons.end(), '.', ':');
    std::array<std::uint64_t, 4> fields{};
    for (int i = 0; i < 4; ++i) {
        const std::string field = GetColonField(colons, i + 1);
        if (field.empty()) {
            continue;  // an empty field between points is zero padding: "5..7.114" is 5.0.7.114
        }
        const char* end = field.data() + field.size();
        // from_chars accepts digits only. A sign, a letter (as in "5.1a.7.114") or a number too
        // large for 64 bits throws, which ends the pass; Execute's loop then logs it.
        const auto [stop, error] = std::from_chars(field.data(), end, fields[i]);
        if (error != std::errc() || stop != end) {
            throw std::invalid_argument("'" + version + "' is not a valid version");
        }
    }
    return fields;
}

}  // namespace

fs::path AutoUpdateDownloadFolder() {
    const std::string base = GetSpecialFolder(CSIDL_APPDATA);
    // With no application-data folder the path stays empty, and UpdateDownloadFile later throws
    // for it. A failed create_directories is ignored here.
    if (base.empty()) {
        return {};
    }
    const fs::path folder = fs::path(base) / "Wek";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

std::string GetLocalComputerName() {
    char name[256] = {};
    // One byte less is passed and the buffer starts zeroed, so a truncated name still ends in NUL.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

void SetAutoUpdateInstanceRelease(std::function<void()> release) {
    std::lock_guard lock(ReleaseHook().mutex);
    ReleaseHook().release = std::move(release);
}

AutoUpdateEnvironment DefaultAutoUpdateEnvironment() {
    AutoUpdateEnvironment environment;
    environment.executable = ExecutableFile();
    environment.currentVersion = MIRUN_FILE_VERSION;
    environment.downloadFolder = AutoUpdateDownloadFolder();
    environment.computerName = GetLocalComputerName();
    environment.pause = GatewayWorkerPause;
    environment.download = DownloadUpdateFile;
    environment.releaseSingleInstance = ReleaseSingleInstance;
    environment.startProgram = StartDetachedProgram;
    environment.terminate = [] { TerminateApplication(); };
    return environment;
}

TKavixNewVersionAutoUpdateThread::TKavixNewVersionAutoUpdateThread(
    AutoUpdateEnvironment environment)
    : environment_(std::move(environment)) {}

TKavixNewVersionAutoUpdateThread::~TKavixNewVersionAutoUpdateThread() {
    // thread_ is joinable only for objects started without FreeOnTerminate. Terminate is called
    // and the worker joined before the members go.
    if (thread_.joinable()) {
        Terminate();
        thread_.join();
    }
}

void TKavixNewVersionAutoUpdateThread::Start() {
    // A second Start is ignored, whichever way the first one ended.
    if (started_) {
        return;
    }
    started_ = true;
    // The statics every pass uses (log, date formats, digests) are made before the exit wait is
    // registered, so exit destroys them only after the worker is parked.
    try {
        MainLog();
        WekCloudGatewayToken(NowLocal());
        PrepareGatewayWorkerExit();
    } catch (const std::exception& e) {
        AutoUpdateError("TKavixNewVersionAutoUpdateThread : cannot start : " +
                        std::string(e.what()));
        // A self-owning object that cannot start deletes itself here, so the caller of Start must
        // not touch it afterwards.
        if (FreeOnTerminate) {
            delete this;
        }
        return;
    }
    const WorkerLog log{"TKavixNewVersionAutoUpdateThread",
                        "TKavixNewVersionAutoUpdateThread : cannot start", AutoUpdateError};
    const auto run = [](TKavixNewVersionAutoUpdateThread& thread) {
        GatewayWorkerScope worker;
        thread.Execute();
    };
    // With FreeOnTerminate, the worker's closure owns the object through a unique_ptr, so the
    // object goes with the closure. Otherwise the thread is kept joinable for WaitFor and the
    // destructor.
    if (FreeOnTerminate) {
        StartWorker(log, [self = std::unique_ptr<TKavixNewVersionAutoUpdateThread>(this), run] {
            run(*self);
        });
    } else {
        thread_ = StartWorker(
            log, [this, run] { run(*this); }, nullptr, WorkerEnd::Joinable);
    }
}

void TKavixNewVersionAutoUpdateThread::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TKavixNewVersionAutoUpdateThread::DoStartThread() {
    // Created on the heap because, once started, it owns itself.
    auto* thread = new TKavixNewVersionAutoUpdateThread();
    thread->FreeOnTerminate = true;
    thread->Start();
}

void TKavixNewVersionAutoUpdateThread::Execute() {
    if (SleepMinute == 0) {
        SleepMinute = kDefaultSleepMinutes;
    }
    AutoUpdateLog("Appdata = " + environment_.downloadFolder.string());
    // A failed pass is logged and the loop goes on, so one bad catalogue row or gateway error does
    // not end the thread.
    while (!Terminated()) {
        try {
            AutoUpdateLog("Application auto update thread start");
            RunCheckNewVersion();
            AutoUpdateLog("Application auto update thread finish");
        } catch (const std::exception& e) {
            AutoUpdateError(e.what());
        }
        // A negative SleepMinute waits one minute here and skips the countdown below, so passes
        // repeat every minute.
        if (SleepMinute < 0) {
            environment_.pause(60000ms);
        }
        // Termination is checked before each minute. For example, SleepMinute 3 logs "in 3 Min.",
        // "in 2 Min." and "in 1 Min.", each followed by a 60000 ms pause.
        for (int minutes = SleepMinute; minutes >= 1 && !Terminated(); --minutes) {
            AutoUpdateLog("Auto check new version in " + std::to_string(minutes) + " Min.");
            environment_.pause(60000ms);
        }
    }
}

void TKavixNewVersionAutoUpdateThread::RunCheckNewVersion() {
    RunPass(true);
}

void TKavixNewVersionAutoUpdateThread::DoRunCheckNewVersionSync() {
    RunPass(false);
}

void TKavixNewVersionAutoUpdateThread::DoConfirmUpdate() {
    // Runs on the main thread while this thread waits; an exception from the handler counts as a
    // refusal.
    const auto ask = [this] {
        try {
            canconUpdate = KavixNewVersionAutoUpdateConfirmEvent(FNewApplicationVersion);
        } catch (const std::exception& e) {
            AutoUpdateError("TKavixNewVersionAutoUpdateThread.DoConfirmUpdate : " +
                            std::string(e.what()));
            canconUpdate = false;
        }
    };
    RunOnMainThreadAndWait(ask);
}

bool TKavixNewVersionAutoUpdateThread::IsNewerVersion(const std::string& Current,
                                                      const std::string& New) {
    return VersionFields(New) > VersionFields(Current);
}

void TKavixNewVersionAutoUpdateThread::UpdateOnlineVersionStatus(const std::string& exeName) {
    AutoUpdateLog("Begin update online version status");
    // The same select text that finds the row is passed along with the delta when the change is
    // sent back.
    const std::string sql = StatusRowSql(kStationCode, exeName, environment_.computerName);
    ByteString packet;
    Wek_Kavix_GetDataSet8099(sql, packet);
    TClientDataSet rows;
    rows.SetData(packet);
    // An existing row is edited in place; otherwise a row is appended, and its key is fetched from
    // the server's serial number function.
    if (!rows.IsEmpty()) {
        rows.First();
        rows.Edit();
    } else {
        rows.Append();
        rows.FieldByName("wek_application_status_id").SetValue(OfficeQueryValue(NewStatusIdSql()));
    }
    rows.FieldByName("hospcode").SetAsString(kStationCode);
    rows.FieldByName("wek_application_exe_name").SetAsString(exeName);
    rows.FieldByName("computer_name").SetAsString(environment_.computerName);
    rows.FieldByName("current_version").SetAsString(FCurrentApplicationVersion);
    // The time comes from the database server, not from this computer's clock.
    rows.FieldByName("last_update").SetValue(OfficeQueryValue(ServerTimeSql()));
    rows.Post();
    Wek_Kavix_UpdateDelta(rows.Delta(), sql);
    rows.Close();
    AutoUpdateLog("Update online version status done.");
}

void TKavixNewVersionAutoUpdateThread::RunPass(bool askBeforeRestart) {
    const fs::path& executable = environment_.executable;
    AutoUpdateLog("Current EXE : " + executable.string());
    FCurrentApplicationVersion = environment_.currentVersion;
    AutoUpdateLog("Current version : " + FCurrentApplicationVersion);
    AutoUpdateLog("Begin check new version");
    const std::string exeName = executable.filename().string();

    // A failure to record the status is logged and does not stop the version check.
    try {
        UpdateOnlineVersionStatus(exeName);
    } catch (const std::exception& e) {
        AutoUpdateError(e.what());
    }

    ByteString packet;
    Wek_Kavix_GetDataSet8099(CatalogueSql(exeName), packet);
    TClientDataSet catalogue;
    catalogue.SetData(packet);
    // When the catalogue has no entry for this executable name, the pass ends with only a log
    // line.
    if (catalogue.IsEmpty()) {
        AutoUpdateLog("Application database not found");
        return;
    }
    AutoUpdateLog("Found application database");
    catalogue.First();
    FNewApplicationVersion = catalogue.FieldByName("current_application_version").AsString();
    AutoUpdateLog("New version : " + FNewApplicationVersion);
    const std::string url = catalogue.FieldByName("download_url").AsString();
    const std::string md5 = catalogue.FieldByName("download_md5").AsString();
    const std::string ext = catalogue.FieldByName("download_ext").AsString();
    const int updateType = catalogue.FieldByName("update_type_id").AsInteger();
    // Built before the version comparison, so an unusable version or extension throws and ends the
    // pass even when nothing is newer.
    const fs::path downloadFile =
        UpdateDownloadFile(environment_.downloadFolder, exeName, FNewApplicationVersion, ext);

    if (!IsNewerVersion(FCurrentApplicationVersion, FNewApplicationVersion)) {
        AutoUpdateLog("No newer version found");
        return;
    }
    AutoUpdateLog("Start download new version : " + UrlForLog(url));
    VerifiedDownloadCalls downloadCalls;
    downloadCalls.download = environment_.download;
    downloadCalls.pause = environment_.pause;
    // When no fetch matched the checksum, nothing is installed and the pass ends.
    if (!ObtainVerifiedDownload(url, downloadFile, md5, downloadCalls)) {
        AutoUpdateError("No download matched the checksum " + md5 + " : nothing installed");
        return;
    }

    UpdateInstall update;
    update.updateTypeId = updateType;
    update.downloadExt = ext;
    update.downloadFile = downloadFile;
    update.downloadFolder = environment_.downloadFolder;
    update.executable = executable;
    UpdateInstallCalls calls;
    // The periodic pass asks only when a confirm handler is set. The sync pass never asks, so it
    // restarts without confirmation.
    if (askBeforeRestart && KavixNewVersionAutoUpdateConfirmEvent) {
        calls.confirm = [this] {
            // Set to true first; DoConfirmUpdate then overwrites it with the answer, or with false
            // when the handler throws.
            canconUpdate = true;
            DoConfirmUpdate();
            return canconUpdate;
        };
    }
    calls.releaseSingleInstance = environment_.releaseSingleInstance;
    calls.startProgram = environment_.startProgram;
    calls.terminate = environment_.terminate;
    try {
        // Install failures are logged and the pass ends. After a successful replace or installer
        // start, terminate has already been called.
        InstallUpdate(update, calls);
    } catch (const std::exception& e) {
        AutoUpdateError(e.what());
    }
}

}  // namespace mirun
