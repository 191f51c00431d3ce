// Every request of the workflow reaches its server once. A server that reads a request and
// closes the connection without a word (at once, or after working on it for a while) sees it
// once, also right after earlier requests to the same host from several threads; the routine
// then shows its own failure.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ServiceHosts.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "station/identityapi/WorkflowRequest.h"
#include "station/identityservice/IdentityService.h"
#include "station/mainform/MainFormUnit.h"
#include "station/registration/UpdateThread.h"
#include "tests/station/mainform/RegistrationPerson.h"
#include "tests/support/StandInFixture.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::Route;
using test::ScriptedReply;
namespace hosts = service_hosts;

// Number of threads that post to the host at once in WarmUp. With the extra post from the calling
// thread, the host gets five /warm requests before each routine.
constexpr int kWarmingThreads = 4;

using test::RegistrationPerson;
using test::WebcamPicture;

// Each routine in the test reaches its route through other services first. The constructor gives
// every such route a lasting reply, so only the route under test meets the close armed with
// ReplyOnce.
class OneSendTest : public test::StandInFixture {
protected:
    // The settings are set before any form or request is made, so every routine sends the same
    // hospital code, device ID and access token.
    OneSendTest() {
        HospitalCode.Set("12345");
        IDPDeviceID.Set("IDP-9");
        MophAccessToken.Set("account-centre-jwt");
        // WarmUp posts to /warm, so it needs an answer here for its requests to finish normally.
        standIn.Reply({"POST", "/warm"}, ScriptedReply::Json("{}"));
        standIn.Reply({"POST", "/idp/api/check_ekyc"},
                      ScriptedReply::Json(R"({"MessageCode":200,"result":0})"));
        standIn.Reply({"POST", "/api/process_images"},
                      ScriptedReply::Json(R"({"image_quality":"85.5"})"));
        standIn.Reply({"POST", "/idp/api/register_identity"},
                      ScriptedReply::Json(R"({"MessageCode":200,"result":"R",)"
                                          R"("token_key_code":"K","smartcard_similarity":0.9})"));
        // A session that succeeds lets the kiosk-registration routine go on to its own path. When
        // this route is the one that closes, the kiosk path gets no request.
        standIn.Reply({"POST", kIdentitySessionPath},
                      ScriptedReply::Json(R"({"message":"OK","data":"S"})"));
        standIn.Reply({"POST", kKioskRegisterPath}, ScriptedReply::Json("{}"));
    }

    // Requests to the host from several threads at once and from this one, each answered: a
    // client that kept connections would now hold several to it.
    static void WarmUp(const char* host) {
        // Each call builds a fresh request to /warm on the captured host. The same lambda runs on
        // the worker threads and on the caller.
        auto post = [host] {
            WorkflowRequest request;
            request.host = host;
            request.path = "/warm";
            request.body = "{}";
            // The reply is not looked at; only the requests already made to the host matter.
            SendWorkflowRequest(request);
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < kWarmingThreads; ++i) {
            threads.emplace_back(post);
        }
        // The threads are joined before the last post, so that post goes out after all the
        // concurrent ones have finished.
        for (std::thread& thread : threads) {
            thread.join();
        }
        post();
    }

    // Requests to the path since the routine started.
    size_t Arrivals(const std::string& path) const {
        // Takes a copy of every recorded request. Entries before routineStart_ belong to warm-ups
        // and earlier routines.
        const std::vector<test::RecordedRequest> requests = standIn.Requests();
        size_t count = 0;
        // Counts from routineStart_. If the recorded list were shorter than that, the loop would
        // not run and the count would be 0.
        for (size_t i = routineStart_; i < requests.size(); ++i) {
            count += requests[i].Path() == path ? 1 : 0;
        }
        return count;
    }

    // A main form with a person read, a webcam picture taken and the press spacing passed.
    std::unique_ptr<TMainForm> FormReadyToRegister() {
        // The form runs on the test clock, so the press spacing passes only when clock_ is
        // advanced.
        auto form = std::make_unique<TMainForm>(nullptr, clock_);
        // The form's terminate call is replaced with one that does nothing.
        form->SetTerminateCall([] {});
        TMainFormDialogs& dialogs = form->Dialogs();
        // The dialogs record their text in shown_ instead of showing it, and the routines check
        // shown_ afterwards.
        dialogs.ShowMessage = [this](const std::string& text) { shown_.push_back(text); };
        dialogs.ShowHtml = [this](const std::string& html) { shown_.push_back(html); };
        dialogs.CheckAndShowLogin = [] { return true; };
        dialogs.CaptureWebcam = [](const std::string&) { return WebcamPicture(); };
        // ShowResult only counts its calls; results_ tells whether a registration got as far as
        // the result.
        dialogs.ShowResult = [this](const std::string&, const std::string&, const std::string&,
                                    double) { ++results_; };
        form->UpdateMOPHICCheck->setChecked(false);
        // The order matters: the card data is read first, then the webcam step runs. Advancing
        // 3100 ms goes past the 3000 ms press spacing, so the first register press is honoured.
        form->PersonCardReadDone(RegistrationPerson());
        form->ValidateWebCamButtonClick();
        clock_.Advance(3100ms);
        return form;
    }

    test::StationFolder station_;
    test::TestClock clock_;
    // shown_ and results_ are cleared before each routine, so a check only sees what that routine
    // caused.
    std::vector<std::string> shown_;
    int results_ = 0;
    // The index in the recorded requests where the current routine starts. It is set after the
    // warm-up, so Arrivals leaves out the /warm posts.
    size_t routineStart_ = 0;
};

// host is the host that is warmed before the run. route is the method and path that gets the
// closing reply once.
struct Routine {
    const char* name;
    const char* host;
    Route route;
    // Runs the routine and checks the failure it shows.
    std::function<void()> runAndCheck;
};

// Runs every routine against both closing servers: two modes times ten routines, with each
// routine's route expected to see exactly one arrival.
TEST_F(OneSendTest, AServerThatClosesWithoutAWordSeesEachRequestOnceAndTheRoutineFails) {
    // The second reply holds the request for 300 ms and then closes; the first closes at once.
    const ScriptedReply closes[] = {
        ScriptedReply::CloseWithoutAnswer(),
        ScriptedReply::Stalled(300ms, ScriptedReply::CloseWithoutAnswer()),
    };
    std::vector<Routine> routines;
    // When the token request fails, the token stays empty and no error box is shown.
    routines.push_back({"device token", hosts::kIdentityApiHost, {"POST", "/idp/api/token"}, [] {
                            TMainForm form;
                            form.CheckDeviceAccessToken();
                            EXPECT_EQ(form.IDPDeviceAccessToken(), "");
                            EXPECT_TRUE(form.ErrorGroupBox->isHidden());
                        }});
    // The provider token needs officer credentials, a card result and a PIN, before the request is
    // made.
    routines.push_back({"provider token", hosts::kIdentityApiHost, {"POST", "/idp/api/token"}, [] {
                            TMainForm form;
                            form.SetOfficerCredentials(std::make_unique<TSmartCardReaderResult>(),
                                                       "482915");
                            form.CheckProviderAccessToken();
                            EXPECT_EQ(form.ProviderAccessToken(), "");
                            EXPECT_TRUE(form.ErrorGroupBox->isHidden());
                        }});
    routines.push_back(
        {"eKYC status", hosts::kIdentityApiHost, {"POST", "/idp/api/check_ekyc"}, [] {
             TMainForm form;
             form.CheckEKYCStatus("3100500123457");
             EXPECT_EQ(form.eKYCStatusLabel->text(), "");
             EXPECT_TRUE(form.ErrorGroupBox->isHidden());
         }});
    routines.push_back(
        {"laser check", hosts::kCardStatusHost, {"POST", "/api/v1/verify/card-status"}, [this] {
             auto form = FormReadyToRegister();
             form->PersonLaserCodeEdit->setText("JT1234567890");
             EXPECT_FALSE(form->VerifyCardStatus());
             EXPECT_EQ(form->LaserStatusLabel->text(), "Invalid response");
             EXPECT_TRUE(shown_.empty()) << "no viewer for an empty reply";
         }});
    // A failed image rating does not stop the registration: it goes out once and reaches one
    // result.
    routines.push_back(
        {"image processing", hosts::kIdentityApiHost, {"POST", "/api/process_images"}, [this] {
             // No rating stops nothing: the registration goes on, once.
             auto form = FormReadyToRegister();
             form->RegisterButtonClick();
             EXPECT_EQ(Arrivals("/idp/api/register_identity"), 1u);
             EXPECT_EQ(results_, 1);
         }});
    // When the registration request fails, no result, message or error box follows.
    routines.push_back(
        {"registration", hosts::kIdentityApiHost, {"POST", "/idp/api/register_identity"}, [this] {
             auto form = FormReadyToRegister();
             form->RegisterButtonClick();
             EXPECT_EQ(results_, 0);
             EXPECT_TRUE(shown_.empty());
             EXPECT_TRUE(form->ErrorGroupBox->isHidden());
         }});
    // The failure shows only as one logged error.
    routines.push_back({"immunisation target",
                        hosts::kImmunizationHost,
                        {"POST", "/api/SendImmunizationTarget"},
                        [] {
                            test::CapturedLog captured;
                            SendImmunizationTarget(OrderedJson::parse(R"({"cid":"1"})"));
                            EXPECT_EQ(captured.Errors().size(), 1u);
                        }});
    // When the session fails, RegisterKioskCode gives nullopt and never reaches the kiosk path.
    routines.push_back({"identity-service session",
                        hosts::kIdentityServiceHost,
                        {"POST", kIdentitySessionPath},
                        [this] {
                            EXPECT_EQ(RegisterKioskCode("3100500123457", "123456"), std::nullopt);
                            EXPECT_EQ(Arrivals(kKioskRegisterPath), 0u);
                        }});
    routines.push_back(
        {"kiosk registration", hosts::kIdentityServiceHost, {"POST", kKioskRegisterPath}, [] {
             EXPECT_EQ(RegisterKioskCode("3100500123457", "123456"), std::nullopt);
         }});
    // The route holds only the path prefix, so the query cut that follows leaves it as it is.
    routines.push_back({"IAL reset", hosts::kIdentityServiceHost, {"PUT", kIalResetPathPrefix}, [] {
                            EXPECT_EQ(ResetIalLevel("3100500123457"), "Invalid response : ");
                        }});

    // The arrivals are printed too, as a table: "ctest -R OneSendTest -V".
    std::printf("%-26s %-28s %s\n", "routine", "server", "arrivals");
    // The label is chosen by the reply's delay: Stalled carries 300 ms, which is above 0, so it
    // reads "closes after 300 ms of work".
    for (const ScriptedReply& close : closes) {
        const char* server =
            close.delay.count() > 0 ? "closes after 300 ms of work" : "closes at once";
        for (const Routine& routine : routines) {
            SCOPED_TRACE(std::string(routine.name) + ", " + server);
            // The route is copied before editing, and any query string is cut at '?'. If there is
            // no '?', find returns npos and substr keeps the whole path.
            Route route = routine.route;
            route.path = route.path.substr(0, route.path.find('?'));
            // Armed before the warm-up. The warm-up only posts to /warm, so this one-time close is
            // left for the routine's own request.
            standIn.ReplyOnce(route, close);
            WarmUp(routine.host);
            // Set after the warm-up has finished, so Arrivals counts only this routine's requests.
            routineStart_ = standIn.RequestCount();
            shown_.clear();
            results_ = 0;

            routine.runAndCheck();

            // Printed before the check, so the table shows the count even when the expectation
            // fails.
            std::printf("%-26s %-28s %zu\n", routine.name, server, Arrivals(route.path));
            // A client that sent the request again after the connection closed would give 2 here.
            EXPECT_EQ(Arrivals(route.path), 1u);
        }
    }
}

}  // namespace
}  // namespace mirun
