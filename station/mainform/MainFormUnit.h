#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "ApplicationSupport/invocation/Rtti.h"
#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/time/Clock.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "capture/card/thaiid/SmartCardResultRecord.h"
#include "station/mainform/MainFormLayout.h"

namespace mirun {

class TJPEGImage;
class TSmartCardReaderThread;

// The modal steps the workflow opens, one function each. The defaults open the station's real
// dialogs and make the real login calls; tests replace single entries to answer as an officer
// would, or keep the real dialogs and answer them through their widgets.
struct TMainFormDialogs {
    // The station settings form (modal).
    std::function<void()> ShowSystemSettings;
    // One silent account-centre login; true when a verified token is held.
    std::function<bool()> AutoSystemLogin;
    // The login check after a registration; shows the login form when the token fails.
    std::function<bool()> CheckAndShowLogin;
    // The modal card read; the card, empty when none was read. The caller owns it.
    std::function<std::unique_ptr<TSmartCardReaderResult>(const std::string& caption,
                                                          bool readPicture)>
        ReadSmartCard;
    // The officer's PIN as typed, empty when the dialog was left without one.
    std::function<std::string()> EnterPinCode;
    // The notice that stays until the officer's card is taken out.
    std::function<void()> WaitForCardRemoval;
    // A reply that is not JSON, shown as an HTML page.
    std::function<void(const std::string& html)> ShowHtml;
    // The webcam capture for a citizen ID; the picture, or nothing. The caller owns it.
    std::function<std::unique_ptr<TJPEGImage>(const std::string& cid)> CaptureWebcam;
    // A one-line input dialog; nothing when cancelled.
    std::function<std::optional<std::string>(const std::string& caption, const std::string& prompt)>
        InputQuery;
    // The result form after an accepted registration.
    std::function<void(const std::string& cid, const std::string& qrcode,
                       const std::string& tokencode, double similarity)>
        ShowResult;
    // A modal message with an OK button.
    std::function<void(const std::string& text)> ShowMessage;

    // Every entry set to the station's real dialog or call.
    static TMainFormDialogs Station();
};

// The result form's default entry of TMainFormDialogs, defined beside the registration.
void ShowRegistrationResult(const std::string& cid, const std::string& qrcode,
                            const std::string& tokencode, double similarity);

// Where the main form stands, one value for the whole form: its officer identification and,
// once the person road is open, the one step that runs (the steps' waits and dialogs handle
// events, so clicks and card events arrive inside them).
enum class TMainFormState {
    // Made, not shown yet.
    Created,
    // The officer identification runs (the first tick of Timer1 and its restarts).
    Identifying,
    // The officer is identified: the station waits for a card or a step's button.
    Ready,
    // A laser-code check runs: its spacing wait, its request, the HTML viewer.
    LaserCheck,
    // The phone number is taken and the webcam capture is open.
    WebcamCapture,
    // A registration press is handled, up to the next person's notice.
    Registration,
    // The one-time code of the officer override is pushed and asked for.
    OverrideCode,
    // The form was closed: whatever runs stops at its next step.
    Closing,
};

// The station's one main window and the owner of the proofing workflow. Created by the splash
// form when it closes; closing it ends the process.
class TMainForm : public QWidget, public RttiObject, public TMainFormControls {
    Q_OBJECT

public:
    // Spacing rules and waits count on clock, the steady clock unless a test gives its own.
    explicit TMainForm(QWidget* parent = nullptr, TClock& clock = SteadyClock());
    ~TMainForm() override;

    const RttiClass& ClassType() const override;

    // ---- Shell and officer identification
    void FormCreate();
    void FormShow();
    void FormClose();
    // The main window keeps a task-bar entry of its own, apart from the dialogs it opens.
    void CreateParams();
    // The officer identification: runs once, from the first tick of Timer1.
    void Timer1Timer();
    void AddLog(const std::string& Text);
    void ShowErrorMessage(const std::string& Text);
    void UpdateOfficerInformation();
    void SystemSetting1Click();
    void MOPHAccountLogin1Click();
    // The identification has ended: the reader is hooked up and the work area shown.
    bool OfficerIdentified() const;

    // ---- Identity API requests
    void CheckDeviceAccessToken();
    void CheckProviderAccessToken();
    void CheckEKYCStatus(const std::string& CID);
    // The officer whose citizen ID and PIN the provider-token request sends.
    void SetOfficerCredentials(std::unique_ptr<TSmartCardReaderResult> officerCard,
                               std::string pinCode);

    // ---- Person checks (card reader handlers, laser code, phone, webcam)
    void PersonCardInserted();
    void PersonCardReadDone(SmartCardResultRecord aSmartCardResultRecord);
    void PersonCardRemoved();
    void CardReaderLog(const std::string& Text);
    // The card data's texts, and photo: the card photo as decoded once (null for none).
    void UpdatePersonInformation(const QImage& photo = QImage());
    void ValidateLaserButtonClick();
    bool VerifyCardStatus();
    void ValidatePhoneButtonClick();
    void ValidateWebCamButtonClick();

    // ---- Registration and officer override
    void RegisterButtonClick();
    void ConfirmFaceButtonClick();
    bool OfficerOverride() const;

    // What closing the form calls; TerminateApplication unless replaced.
    void SetTerminateCall(std::function<void()> call);
    // The modal steps; tests replace entries before the form is shown.
    TMainFormDialogs& Dialogs() { return dialogs_; }

    const std::string& CurrentApplicationVersion() const { return FCurrentApplicationVersion; }
    const std::string& ProviderAccessToken() const { return FProviderAccessToken; }
    const std::string& IDPDeviceAccessToken() const { return FIDPDeviceAccessToken; }
    const std::string& ProviderPINCode() const { return FProviderPINCode; }
    const TSmartCardReaderResult* OfficerSmartCardResult() const {
        return FOfficerSmartCardResult.get();
    }
    const TSmartCardReaderResult* PersonSmartCardResult() const {
        return FPersonSmartCardResult.get();
    }
    const std::string& AALToken() const { return FAALToken; }
    const std::string& AALTokenCode() const { return FAALTokenCode; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The officer identification's steps.
    bool AskForStationSettings();
    bool LogInToAccountCentre();
    bool IdentifyOfficer();
    void HookUpCardReader();
    // Whether the identification must stop: the form was closed or destroyed meanwhile.
    static bool IdentificationAbandoned(const QPointer<TMainForm>& self);

    // Hooks the buttons of the person checks and the registration to their handlers.
    void ConnectPersonCheckHandlers();
    void ConnectRegistrationHandlers();

    // One step of the person road. A button's press begins it only while no step runs (the
    // handler then does nothing, a second press of the same button included); a routine the
    // step's handler calls joins it. It gives the form back when it ends.
    enum class StepEntry { Press, Within };
    class StepScope {
    public:
        StepScope(TMainForm& form, TMainFormState step, StepEntry entry = StepEntry::Press);
        ~StepScope();
        StepScope(const StepScope&) = delete;
        StepScope& operator=(const StepScope&) = delete;
        // The step began or was joined, and nothing has ended it since.
        bool Running() const;

    private:
        TMainForm& form_;
        TMainFormState step_;
        bool began_ = false;
        bool joined_ = false;
    };
    // A card event ends the laser check, the capture and the override's code that run for the
    // person on the screen; a registration goes on with the person it took.
    void EndStepOfThePersonOnScreen();
    // Empties the person's card data, photo, labels and picture from the screen.
    void ClearPersonFromScreen();
    // The notice over the card-data box, with text; nothing of the box shows through it.
    void ShowPersonNotice(const char* text);

    // Fields the workflow keeps, in the order the workflow introduces them.
    std::unique_ptr<TSmartCardReaderResult> FOfficerSmartCardResult;
    std::unique_ptr<TSmartCardReaderResult> FPersonSmartCardResult;
    // The process-wide card reader; not owned.
    TSmartCardReaderThread* FSmartCardReaderThread = nullptr;
    std::string FProviderAccessToken;
    std::string FIDPDeviceAccessToken;
    // Milliseconds of a monotonic clock: the end of the last laser-code check.
    std::int64_t FLastValidateLaserTick = 0;
    std::string FProviderPINCode;
    std::string FCurrentApplicationVersion;
    std::string FAALToken;
    std::string FAALTokenCode;
    // Milliseconds of a monotonic clock: the last accepted registration click.
    std::int64_t FLastTick = 0;

    // ---- The port's own state (the fields above keep the workflow's names)
    TMainFormState state_ = TMainFormState::Created;
    // Where a step gives the form back to: Ready, or Created when a test drives the steps of a
    // form that never ran the identification.
    TMainFormState stateBeforeStep_ = TMainFormState::Created;
    // The captured webcam picture as JPEG bytes; empty while WebcamImage shows none.
    ByteString webcamPicture_;
    // Counts card insertions and reads, so a registration that let events run can tell that
    // another card arrived meanwhile, and an override belongs to one person.
    std::uint64_t personGeneration_ = 0;
    // The person the officer override was given for (set with the hint of ConfirmFaceButton).
    std::uint64_t overridePerson_ = 0;

    TClock& clock_;
    std::function<void()> terminate_;
    TMainFormDialogs dialogs_;
};

// The process-wide main form, once the splash has created it.
extern QPointer<TMainForm> MainForm;

}  // namespace mirun
