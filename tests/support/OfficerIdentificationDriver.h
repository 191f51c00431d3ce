#pragma once

// Drives the main form's officer identification as an officer would, with the station's real
// dialogs: fills in the settings form, types the PIN, takes the card out at the notice,
// confirms message boxes; and plays the account centre and the identity API with one HTTPS
// stand-in. For the station's tests and demos; the account centre's token is signed with
// tests/services/accountcentre/JwsTestTokens.cpp, which the program must link (station_tests
// does).

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"
#include "ServiceHosts.h"
#include "capture/card/reader/PersonSmartCardReaderFormUnit.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "services/accountcentre/MophAccountCenterLogin.h"
#include "station/dialogs/ProviderPinCodeEntryFormUnit.h"
#include "station/dialogs/RemoveSmartCardNoticeFormUnit.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/capture/card/pcsc/FakePcscApi.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ModalDialogDriver.h"
#include "tests/support/PcscdBenchFixture.h"
#include "tests/support/StationFolder.h"
#include "tools/standin/http/HttpsStandIn.h"
#include "tools/standin/http/JwsTestTokens.h"

namespace mirun::test {

// The outside services of the proofing workflow played by one HTTPS stand-in: the account
// centre (its public key and a token it signed) and the identity API, card-status,
// immunisation and identity services, for whatever replies a test adds. Every other host (the
// update gateway) is refused. Make it after a pcscd bench: the bench moves the thread into
// network namespaces of its own, and the stand-in must listen in the same one.
class WorkflowServicesStandIn {
public:
    WorkflowServicesStandIn()
        : standIn(HttpsStandIn::Options{
              .hosts = {service_hosts::kAccountCentreHost, service_hosts::kIdentityApiHost,
                        service_hosts::kCardStatusHost, service_hosts::kImmunizationHost,
                        service_hosts::kIdentityServiceHost}}),
          routing(standIn) {
        ResetAccountCentreLogin();
        accountCentreToken = Key().Sign("RS256", Claims(NowUnixUtc() + 7200));
        standIn.Reply({"GET", "/token", service_hosts::kAccountCentreHost},
                      ScriptedReply::Text(Key().PublicKeyPem()));
        standIn.Reply({"POST", "/token", service_hosts::kAccountCentreHost},
                      ScriptedReply::Text(accountCentreToken));
    }
    ~WorkflowServicesStandIn() { ResetAccountCentreLogin(); }
    WorkflowServicesStandIn(const WorkflowServicesStandIn&) = delete;
    WorkflowServicesStandIn& operator=(const WorkflowServicesStandIn&) = delete;

    // No token, key or claims left from before.
    static void ResetAccountCentreLogin() {
        ClearMophAccountPublicKey();
        MophAccessToken.Set({});
        MophAccessTokenScopes.Set({});
        MophAccessTokenPayload = nullptr;
    }

    // The next token request is refused, as a busy account centre does.
    void RefuseNextLogin() {
        standIn.ReplyOnce({"POST", "/token", service_hosts::kAccountCentreHost},
                          ScriptedReply::Json(R"({"code":503,"message":"Service busy"})", 503));
    }

    // The provider-token request brings token for this citizen ID and PIN only; any other
    // gets a refusal with refusalMessage.
    void AcceptOfficer(std::string cid, std::string pin, std::string token,
                       std::string refusalMessage = "PIN Code ไม่ถูกต้อง") {
        standIn.Reply(
            {"POST", "/idp/api/token", service_hosts::kIdentityApiHost},
            [this, cid, pin, token, refusalMessage](const RecordedRequest& request) {
                if (request.target.ends_with("GetDeviceAccessToken")) {
                    return DeviceTokenReply();
                }
                const OrderedJson body = ParseJsonOrNull(request.body);
                if (JsonMemberText(body, "cid") == cid && JsonMemberText(body, "pin_code") == pin) {
                    return TokenReply(token);
                }
                return RefusalReply(401, refusalMessage);
            });
    }

    // The device-token request brings token; an empty one is refused with message.
    void AnswerDeviceToken(std::string token, std::string message = {}) {
        deviceToken_ = std::move(token);
        deviceRefusal_ = std::move(message);
    }

    // The requests to host, in the order they came.
    std::vector<RecordedRequest> RequestsTo(const std::string& host) const {
        std::vector<RecordedRequest> found;
        for (RecordedRequest& request : standIn.Requests()) {
            if (request.Host() == host) {
                found.push_back(std::move(request));
            }
        }
        return found;
    }

    static ScriptedReply TokenReply(const std::string& token) {
        OrderedJson reply;
        reply["MessageCode"] = 200;
        reply["Message"] = "OK";
        reply["result"]["access_token"] = token;
        return ScriptedReply::Json(CompactJson(reply));
    }

    // The identity API's refusal: its code and message, and an empty result.
    static ScriptedReply RefusalReply(int code, const std::string& message) {
        OrderedJson reply;
        reply["MessageCode"] = code;
        reply["Message"] = message;
        reply["result"] = OrderedJson::object();
        return ScriptedReply::Json(CompactJson(reply));
    }

    HttpsStandIn standIn;
    StandInRouting routing;
    std::string accountCentreToken;

private:
    // One key per test process: RSA key generation is slow.
    static const TestSigningKey& Key() {
        static const TestSigningKey key = TestSigningKey::Rsa();
        return key;
    }
    static std::string Claims(std::int64_t exp) {
        return R"({"iss":"moph-account-center","exp":)" + std::to_string(exp) +
               R"(,"client":{"name":"wek_ekyc","scope":[{"code":"A"},{"code":"B"}]}})";
    }
    ScriptedReply DeviceTokenReply() const {
        if (!deviceToken_.empty()) {
            return TokenReply(deviceToken_);
        }
        return RefusalReply(404, deviceRefusal_);
    }

    std::string deviceToken_;
    std::string deviceRefusal_;
};

// What the officer does at each of the identification's dialogs, and what was seen. Wraps the
// form's dialog table, so steps journal every modal step in the order the form asked for it:
// "settings", "login", "card", "pin", "message", "notice".
class OfficerIdentificationDriver {
public:
    struct SettingsAnswer {
        std::string hospitalCode;
        std::string deviceId;
        // False: the form is closed without saving.
        bool save = true;
    };

    explicit OfficerIdentificationDriver(TMainForm& form,
                                         std::chrono::milliseconds limit = std::chrono::seconds(90))
        : form_(form),
          limit_(limit),
          settingsForm_([this](TSystemSettingForm& dialog) { return AnswerSettings(dialog); },
                        Backstop()),
          pinForm_([this](TProviderPinCodeEntryForm& dialog) { return AnswerPin(dialog); },
                   Backstop()),
          notice_([this](TRemoveSmartCardNoticeForm& dialog) { return AnswerNotice(dialog); },
                  Backstop(),
                  [](TRemoveSmartCardNoticeForm& dialog) { dialog.SmartCardRemoved(); }),
          messageBox_([this](QMessageBox& box) { return AnswerMessageBox(box); }, Backstop()) {
        form_.SetTerminateCall([this] { terminated = true; });
        TMainFormDialogs& dialogs = form_.Dialogs();
        dialogs.ShowSystemSettings = [this, next = dialogs.ShowSystemSettings] {
            steps.push_back("settings");
            next();
        };
        dialogs.AutoSystemLogin = [this, next = dialogs.AutoSystemLogin] {
            steps.push_back("login");
            return next();
        };
        dialogs.ReadSmartCard = [this, next = dialogs.ReadSmartCard](const std::string& caption,
                                                                     bool readPicture) {
            steps.push_back("card");
            cardCaptions.push_back(caption);
            if (beforeCardDialog) {
                beforeCardDialog(cardDialogs_);
            }
            ++cardDialogs_;
            return next(caption, readPicture);
        };
        dialogs.EnterPinCode = [this, next = dialogs.EnterPinCode] {
            steps.push_back("pin");
            return next();
        };
        dialogs.ShowMessage = [this, next = dialogs.ShowMessage](const std::string& text) {
            steps.push_back("message");
            next(text);
        };
        dialogs.WaitForCardRemoval = [this, next = dialogs.WaitForCardRemoval] {
            steps.push_back("notice");
            // Taken before the notice clears its "card read" mark and reads the card again.
            reader_ = TSmartCardReaderThread::GetSmartCardReaderThread();
            next();
        };
    }

    // Shows the form and handles events until the identification has ended, the form was
    // closed, or the time limit passed (then the form is closed and the open dialog ended).
    // True when the officer was identified.
    bool Run() {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            timedOut = true;
            form_.close();
            QWidget* shown = QApplication::activeModalWidget();
            if (auto* notice = dynamic_cast<TRemoveSmartCardNoticeForm*>(shown)) {
                notice->SmartCardRemoved();
            } else if (shown != nullptr) {
                shown->close();
            }
        });
        watchdog.start(limit_);
        form_.show();
        PumpEventsUntil([this] { return form_.OfficerIdentified() || terminated || timedOut; },
                        limit_ + std::chrono::seconds(10));
        return form_.OfficerIdentified();
    }

    // One entry per settings form shown, taken in order.
    std::deque<SettingsAnswer> settingsAnswers;
    // Typed at each PIN dialog and confirmed with Enter, in order.
    std::deque<std::string> pins;
    // Before the n-th card dialog (from 0) opens: put a card in, swap it, ...
    std::function<void(int)> beforeCardDialog;
    // At the notice, once the reader has read the card still in it: take it out. Called once.
    std::function<void()> takeCardOut;

    std::vector<std::string> steps;
    std::vector<std::string> cardCaptions;
    // The texts of the message boxes confirmed.
    std::vector<std::string> messages;
    // What the settings form showed when it opened: hospital code and device id.
    std::vector<std::pair<std::string, std::string>> settingsShown;
    // What the PIN field showed after typing.
    std::vector<std::string> pinDisplays;
    bool terminated = false;
    bool timedOut = false;

private:
    std::chrono::milliseconds Backstop() const { return limit_ + std::chrono::seconds(5); }

    bool AnswerSettings(TSystemSettingForm& dialog) {
        if (settingsAnswers.empty()) {
            return false;
        }
        const SettingsAnswer answer = settingsAnswers.front();
        settingsAnswers.pop_front();
        settingsShown.emplace_back(dialog.HospitalCodeEdit->text().toStdString(),
                                   dialog.IDPDeviceIDEdit->text().toStdString());
        if (!answer.save) {
            dialog.cxButton1->click();
            return true;
        }
        dialog.HospitalCodeEdit->clear();
        TypeText(dialog.HospitalCodeEdit, QString::fromStdString(answer.hospitalCode));
        dialog.IDPDeviceIDEdit->clear();
        TypeText(dialog.IDPDeviceIDEdit, QString::fromStdString(answer.deviceId));
        dialog.cxButton2->click();
        return true;
    }

    bool AnswerPin(TProviderPinCodeEntryForm& dialog) {
        if (pins.empty()) {
            return false;
        }
        TypeText(dialog.PINCodeEdit, QString::fromStdString(pins.front()));
        pins.pop_front();
        pinDisplays.push_back(dialog.PINCodeEdit->displayText().toStdString());
        PressKey(dialog.PINCodeEdit, Qt::Key_Return, "\r");
        return true;
    }

    bool AnswerNotice(TRemoveSmartCardNoticeForm&) {
        if (!takeCardOut || reader_ == nullptr || !reader_->SmartCardRead() || reader_->Busy()) {
            return false;
        }
        const auto takeOut = std::move(takeCardOut);
        takeCardOut = nullptr;
        takeOut();
        return true;
    }

    bool AnswerMessageBox(QMessageBox& box) {
        messages.push_back(box.text().toStdString());
        box.accept();
        return true;
    }

    TMainForm& form_;
    std::chrono::milliseconds limit_;
    ModalDialogDriver<TSystemSettingForm> settingsForm_;
    ModalDialogDriver<TProviderPinCodeEntryForm> pinForm_;
    ModalDialogDriver<TRemoveSmartCardNoticeForm> notice_;
    ModalDialogDriver<QMessageBox> messageBox_;
    TSmartCardReaderThread* reader_ = nullptr;
    int cardDialogs_ = 0;
};

// A pcscd bench, a station folder, the captured log and the workflow's services standing in;
// the card reader is freed after each test. The stand-in is made after the bench, so it
// listens in the bench's network namespace. Name derived suites with "Pcscd".
class WorkflowPcscdFixture : public PcscdBenchFixture {
protected:
    void SetUp() override {
        PcscdBenchFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        services_ = std::make_unique<WorkflowServicesStandIn>();
    }
    void TearDown() override {
        services_.reset();
        TSmartCardReaderThread::FreeSmartCardReaderThread();
        PcscdBenchFixture::TearDown();
    }

    StationFolder station_;
    CapturedLog log_;
    std::unique_ptr<WorkflowServicesStandIn> services_;
};

}  // namespace mirun::test
