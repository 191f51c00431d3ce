// The update end to end in a temporary folder: a station executable, the gateway and the
// download server on HTTPS stand-ins, and a new version that leaves a marker when it runs.

#include "services/autoupdate/KavixNewVersionAutoUpdateThread.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/dataset/ClientDataSet.h"
#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"
#include "ApplicationSupport/system/MainThread.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateDownload.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateInstall.h"
#include "services/gateway/WekCloudGateway.h"
#include "tests/support/CapturedLog.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/http/HttpsStandIn.h"
#include "tools/standin/http/UpdateGatewayDatasets.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CatalogueEntry;
using test::HttpsStandIn;
using test::ReadFileBytes;
using test::RecordedRequest;
using test::ScriptedReply;
using test::StandInRouting;
using test::WriteFileBytes;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// The gateway object below serves this host name, so the update's gateway calls reach it.
const std::string kGateway = service_hosts::kWekCloudGatewayFirstHost;
// The .invalid top-level domain is reserved and never resolves in public DNS.
const std::string kDownloadHost = "downloads.mirun-test.invalid";
constexpr char kOldStation[] = "#!/bin/sh\necho old station\n";
// When run, the new station writes "started" to a marker beside itself, which WaitForMarker looks
// for.
constexpr char kNewStation[] = "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n";
// This time answers "select now() as cc" and must reappear as last_update in the status row sent.
const TDateTime kServerTime = EncodeDateTime(2024, 3, 5, 10, 30, 0);

const std::string kDownloadUrl = "https://" + kDownloadHost + "/files/Pravelo";

class AutoUpdatePassTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(program);
        WriteFileBytes(executable, kOldStation);
        fs::permissions(executable, fs::perms(0755));

        // The pause seam becomes a no-op so that gateway calls do not sleep. The previous seams
        // are kept and restored in TearDown.
        SetWekCloudGatewayHost(kGateway);
        WekCloudGatewaySeams seams;
        seams.pause = [](std::chrono::milliseconds) {};
        previousSeams_ = SetWekCloudGatewaySeams(seams);

        // Every getcds post is answered by Answer according to its SQL, and every updatecds post
        // succeeds.
        gateway.Reply({"POST", "/wek1/getcds"},
                      [this](const RecordedRequest& request) { return Answer(request); });
        gateway.Reply({"POST", "/wek1/updatecds"},
                      ScriptedReply::Json(R"({"MessageCode":200,"Message":"ok"})"));
        downloads.Reply({"GET", "/files/Pravelo"},
                        ScriptedReply::Text(kNewStation, 200, "application/octet-stream"));

        environment.executable = executable;
        environment.currentVersion = "4.68.5.30";
        environment.downloadFolder = dir / "Wek";
        fs::create_directories(environment.downloadFolder);
        environment.computerName = "ward-PC";
        // Pauses are recorded, not slept, so tests can count them and check their lengths.
        environment.pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        // The real download function is used, so the download server counts every fetch.
        environment.download = DownloadUpdateFile;
        environment.releaseSingleInstance = [this] { steps.push_back("release"); };
        environment.startProgram = [this](const std::vector<std::string>& commandLine) {
            steps.push_back("start " + commandLine.at(0));
            // The start is recorded and also really performed, so the new station can leave its
            // marker.
            return StartDetachedProgram(commandLine);
        };
        environment.terminate = [this] { steps.push_back("terminate"); };
    }
    void TearDown() override { SetWekCloudGatewaySeams(previousSeams_); }

    // The lock keeps these reads consistent with SetCatalogue and SetExistingStatusRow when calls
    // come from another thread.
    ScriptedReply Answer(const RecordedRequest& request) {
        const std::string sql = OrderedJson::parse(request.body)["sql"];
        std::lock_guard lock(mutex_);
        if (sql.starts_with("select * from wek_office.wek_application_status")) {
            return ScriptedReply::Json(
                test::GatewayResultReply(test::ApplicationStatusRows(existingStatusId_)));
        }
        // 77 is the id expected in a newly created status row.
        if (sql.find("get_serialnumber") != std::string::npos) {
            return ScriptedReply::Json(test::GatewayResultReply(
                test::OneValueDataset(FieldType::Integer, std::int64_t{77})));
        }
        if (sql == "select now() as cc") {
            return ScriptedReply::Json(
                test::GatewayResultReply(test::OneValueDataset(FieldType::DateTime, kServerTime)));
        }
        // Any other SQL, such as the catalogue query, gets the current catalogue rows with
        // kDownloadUrl as their link.
        return ScriptedReply::Json(
            test::GatewayResultReply(test::CatalogueRows(catalogue_, kDownloadUrl)));
    }

    void SetCatalogue(std::vector<CatalogueEntry> entries) {
        std::lock_guard lock(mutex_);
        catalogue_ = std::move(entries);
    }
    void SetExistingStatusRow(int id) {
        std::lock_guard lock(mutex_);
        existingStatusId_ = id;
    }

    fs::path DownloadedFile() const {
        return environment.downloadFolder / "Pravelo.newversion.4.68.5.31.bin";
    }

    // Only updatecds posts carry the status rows written back to the gateway.
    std::vector<RecordedRequest> Updates() const {
        std::vector<RecordedRequest> updates;
        for (const auto& request : gateway.Requests()) {
            if (request.Path() == "/wek1/updatecds") {
                updates.push_back(request);
            }
        }
        return updates;
    }

    void ExpectStationUnchanged() {
        EXPECT_EQ(ReadFileBytes(executable), kOldStation);
        EXPECT_FALSE(fs::exists(program / "marker"));
        EXPECT_THAT(steps, IsEmpty());
    }

    // The polling allows up to 100 × 50 ms = 5 s for the detached station to run.
    bool WaitForMarker() const {
        const fs::path marker = program / "marker";
        for (int i = 0; i < 100; ++i) {
            if (fs::exists(marker) && ReadFileBytes(marker) == "started\n") {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    test::TempDir dir;
    fs::path program = dir / "station";
    fs::path executable = program / "Pravelo";
    HttpsStandIn gateway{HttpsStandIn::Options{{kGateway}}};
    HttpsStandIn downloads{HttpsStandIn::Options{{kDownloadHost}}};
    // The routing joins both servers, so each request is sent to the object serving its host.
    StandInRouting routing{{&gateway, &downloads}};
    AutoUpdateEnvironment environment;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> steps;
    test::CapturedLog log;
    // The digest of the new station's bytes, which the download delivers.
    const std::string goodMd5 = StringMD5Hex(kNewStation);

private:
    // These fields are guarded by mutex_ because Answer reads them.
    WekCloudGatewaySeams previousSeams_;
    std::mutex mutex_;
    std::vector<CatalogueEntry> catalogue_;
    int existingStatusId_ = 0;
};

// Casting to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The catalogue digest is given in lower case, showing that case does not matter. The pass
// downloads, verifies, replaces, restarts and leaves the new station running.
TEST_F(AutoUpdatePassTest, InstallsANewerVersionAndStartsIt) {
    SetCatalogue({{"4.68.5.31", Lower(goodMd5)}});
    TKavixNewVersionAutoUpdateThread thread(environment);

    thread.RunCheckNewVersion();

    EXPECT_EQ(ReadFileBytes(executable), kNewStation);
    EXPECT_EQ(fs::status(executable).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_EQ(ReadFileBytes(program / "Pravelo.old"), kOldStation);
    EXPECT_THAT(steps, ElementsAre("release", "start " + executable.string(), "terminate"));
    EXPECT_TRUE(WaitForMarker());
    EXPECT_EQ(ReadFileBytes(DownloadedFile()), kNewStation);
    ASSERT_EQ(downloads.RequestCount(), 1u);
    // The download URL gains an "?r=" query after its path.
    EXPECT_THAT(downloads.Requests()[0].target, StartsWith("/files/Pravelo?r="));
    EXPECT_TRUE(log.Contains("Download file seem to be ok"));
    EXPECT_THAT(log.Errors(), IsEmpty());
    EXPECT_EQ(thread.NewApplicationVersion(), "4.68.5.31");
}

// With an empty catalogue, the pass still writes one status row but fetches nothing.
TEST_F(AutoUpdatePassTest, RecordsTheRunningVersionInANewStatusRow) {
    SetCatalogue({});
    TKavixNewVersionAutoUpdateThread thread(environment);

    thread.RunCheckNewVersion();

    const auto updates = Updates();
    ASSERT_EQ(updates.size(), 1u);
    const OrderedJson body = OrderedJson::parse(updates[0].body);
    // The SQL sent with the update is the same status query the pass read with.
    EXPECT_EQ(body["sql"],
              "select * from wek_office.wek_application_status  where hospcode=\"00000\" and "
              "wek_application_exe_name=\"Pravelo\"  and computer_name=\"ward-PC\"");
    TClientDataSet sent;
    TextToClientDataSet(body["cds"].get<std::string>(), sent);
    ASSERT_TRUE(sent.Active());
    ASSERT_EQ(sent.RecordCount(), 1);
    sent.First();
    EXPECT_EQ(sent.FieldByName("wek_application_status_id").AsInteger(), 77);
    EXPECT_EQ(sent.FieldByName("hospcode").AsString(), "00000");
    EXPECT_EQ(sent.FieldByName("wek_application_exe_name").AsString(), "Pravelo");
    EXPECT_EQ(sent.FieldByName("computer_name").AsString(), "ward-PC");
    EXPECT_EQ(sent.FieldByName("current_version").AsString(), "4.68.5.30");
    EXPECT_EQ(sent.FieldByName("last_update").AsDateTime(), kServerTime);
    EXPECT_TRUE(log.Contains("Update online version status done."));
    EXPECT_TRUE(log.Contains("Application database not found"));
    EXPECT_EQ(downloads.RequestCount(), 0u);
}

// An existing row id of 5 makes the pass send an edit (a delta) of that row. The matching file
// already present means no fetch is made.
TEST_F(AutoUpdatePassTest, AVerifiedDownloadAlreadyThereIsUsedAndTheStatusRowEdited) {
    SetExistingStatusRow(5);
    SetCatalogue({{"4.68.5.31", goodMd5}});
    WriteFileBytes(DownloadedFile(), kNewStation);
    TKavixNewVersionAutoUpdateThread thread(environment);

    thread.RunCheckNewVersion();

    EXPECT_EQ(downloads.RequestCount(), 0u);
    EXPECT_TRUE(log.Contains("Exist file checksum match no download"));
    EXPECT_EQ(ReadFileBytes(executable), kNewStation);
    TClientDataSet sent;
    TextToClientDataSet(OrderedJson::parse(Updates().at(0).body)["cds"].get<std::string>(), sent);
    ASSERT_TRUE(sent.IsDelta());
    ASSERT_EQ(sent.RecordCount(), 1);
    sent.First();
    EXPECT_EQ(sent.FieldByName("wek_application_status_id").AsInteger(), 5);
    EXPECT_EQ(sent.FieldByName("current_version").AsString(), "4.68.5.30");
    EXPECT_EQ(sent.FieldByName("hospcode").AsString(), "00000");
}

// The hook returns false, so the executable is replaced but nothing is released, started or ended.
TEST_F(AutoUpdatePassTest, TheConfirmationIsAskedOnTheMainThreadAndCanKeepTheStation) {
    SetCatalogue({{"4.68.5.31", goodMd5}});
    TKavixNewVersionAutoUpdateThread thread(environment);
    std::string askedFor;
    bool askedOnMainThread = false;
    thread.KavixNewVersionAutoUpdateConfirmEvent = [&](const std::string& version) {
        askedFor = version;
        askedOnMainThread = IsMainThread();
        return false;
    };
    std::atomic<bool> done{false};

    // The pass runs on a worker while this thread pumps Qt events for up to 2000 × 10 ms = 20 s.
    // That lets the confirmation run here, on the main thread.
    std::thread worker([&] {
        thread.RunCheckNewVersion();
        done = true;
    });
    for (int i = 0; i < 2000 && !done; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    worker.join();

    EXPECT_EQ(askedFor, "4.68.5.31");
    EXPECT_TRUE(askedOnMainThread);
    EXPECT_EQ(ReadFileBytes(executable), kNewStation);
    EXPECT_THAT(steps, IsEmpty());
}

// An all-zero digest never matches. There are 11 fetches, each followed by a 5000 ms pause, and
// the bad file is removed at the end.
TEST_F(AutoUpdatePassTest, ABadChecksumIsFetchedElevenTimesAndNeverInstalled) {
    SetCatalogue({{"4.68.5.31", std::string(32, '0')}});
    TKavixNewVersionAutoUpdateThread thread(environment);

    thread.RunCheckNewVersion();

    EXPECT_EQ(downloads.RequestCount(), 11u);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(11, 5000ms));
    int badLines = 0;
    for (const auto& line : log.Messages()) {
        badLines += line.starts_with("Download file has bad checksum  local = " + goodMd5 +
                                     " remote = 00000000000000000000000000000000  redownload");
    }
    EXPECT_EQ(badLines, 11);
    EXPECT_FALSE(fs::exists(DownloadedFile()));
    EXPECT_FALSE(fs::exists(program / "Pravelo.old"));
    ExpectStationUnchanged();
}

// Equal versions, equal versions with leading zeros and an empty catalogue all skip the download.
// The download count accumulates across cases, so zero at the end covers all three.
TEST_F(AutoUpdatePassTest, NothingIsFetchedWithoutANewerVersion) {
    const struct {
        std::vector<CatalogueEntry> catalogue;
        const char* line;
    } cases[] = {
        {{{"4.68.5.30", "x"}}, "No newer version found"},
        {{{"04.068.0005.0030", "x"}}, "No newer version found"},
        {{}, "Application database not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetCatalogue(c.catalogue);
        TKavixNewVersionAutoUpdateThread thread(environment);

        thread.RunCheckNewVersion();

        EXPECT_TRUE(log.Contains(c.line));
    }
    EXPECT_EQ(downloads.RequestCount(), 0u);
    ExpectStationUnchanged();
}

// The replace fails on the blocked ".old". This logs exactly one error and keeps the verified
// download for a later pass.
TEST_F(AutoUpdatePassTest, AnInstallThatCannotBeDoneChangesNothing) {
    SetCatalogue({{"4.68.5.31", goodMd5}});
    // The previous executable's place is taken by a folder that cannot be removed.
    fs::create_directories(program / "Pravelo.old" / "kept");
    TKavixNewVersionAutoUpdateThread thread(environment);

    thread.RunCheckNewVersion();

    ExpectStationUnchanged();
    EXPECT_EQ(fs::status(executable).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_EQ(log.Errors().size(), 1u);
    EXPECT_TRUE(fs::exists(DownloadedFile()));
}

// The catalogue's three-field version fails the pass. The thread then logs the error and counts
// down with 60 one-minute pauses, from "60 Min." to "1 Min.".
TEST_F(AutoUpdatePassTest, ThreadLogsAFailedPassAndCountsDownToTheNext) {
    SetCatalogue({{"4.68.5", goodMd5}});
    TKavixNewVersionAutoUpdateThread* threadPointer = nullptr;
    environment.pause = [&](std::chrono::milliseconds pause) {
        pauses.push_back(pause);
        // The hook ends the thread at its 60th pause, so WaitFor returns and the finish line is
        // never logged. threadPointer is set before Start, which makes this dereference valid.
        if (pauses.size() == 60) {
            threadPointer->Terminate();
        }
    };
    TKavixNewVersionAutoUpdateThread thread(environment);
    threadPointer = &thread;

    thread.Start();
    thread.WaitFor();

    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(60, 60000ms));
    std::vector<std::string> countdown;
    for (const auto& line : log.Messages()) {
        if (line.starts_with("Auto check new version in ")) {
            countdown.push_back(line);
        }
    }
    ASSERT_EQ(countdown.size(), 60u);
    EXPECT_EQ(countdown.front(), "Auto check new version in 60 Min.");
    EXPECT_EQ(countdown.back(), "Auto check new version in 1 Min.");
    EXPECT_TRUE(log.Contains("Appdata = " + environment.downloadFolder.string()));
    EXPECT_TRUE(log.Contains("Application auto update thread start"));
    EXPECT_FALSE(log.Contains("Application auto update thread finish"));
    EXPECT_THAT(log.Errors(), ElementsAre("'4.68.5' is not a valid version"));
    ExpectStationUnchanged();
}

}  // namespace
}  // namespace mirun
