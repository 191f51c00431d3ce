// The main form's requests to the identity API: the device and provider access tokens and a
// person's eKYC status.
#include <QLabel>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "station/identityapi/IdentityApiReplies.h"
#include "station/identityapi/WorkflowRequest.h"
#include "station/mainform/MainFormUnit.h"

namespace mirun {
namespace {

// Posts a token request and takes the token it brings; an earlier token stays when none comes.
void RequestAccessToken(TMainForm& form, const std::string& action, const OrderedJson& body,
                        std::string& token) {
    WorkflowRequest request;
    request.host = service_hosts::kIdentityApiHost;
    // The action carries its own query: "token?Action=GetDeviceAccessToken" gives
    // "/idp/api/token?Action=GetDeviceAccessToken".
    request.path = GetIDPApiPath() + action;
    request.body = CompactJson(body);
    // The bearer is the stored MophAccessToken setting as it stands at call time, not the token
    // being requested.
    request.bearerToken = MophAccessToken.Get();
    const ByteString reply = SendWorkflowRequest(request);

    const TokenReplyVerdict verdict = JudgeTokenReply(reply);
    // Not exclusive: a reply with a code other than 200 and a non-empty text access_token both
    // shows its message and replaces the token.
    if (verdict.errorMessage) {
        form.ShowErrorMessage(*verdict.errorMessage);
    }
    if (verdict.accessToken) {
        token = *verdict.accessToken;
    }
}

}  // namespace

void TMainForm::CheckDeviceAccessToken() {
    OrderedJson body;
    body["organization_code"] = HospitalCode.Get();
    body["idp_device_token"] = IDPDeviceID.Get();
    RequestAccessToken(*this, "token?Action=GetDeviceAccessToken", body, FIDPDeviceAccessToken);
}

void TMainForm::CheckProviderAccessToken() {
    OrderedJson body;
    body["organization_code"] = HospitalCode.Get();
    body["idp_device_token"] = IDPDeviceID.Get();
    // Without an officer card the cid goes as an empty text and the request is still sent;
    // SetOfficerCredentials must come first for cid and PIN to be filled.
    body["cid"] = FOfficerSmartCardResult ? FOfficerSmartCardResult->CID() : std::string();
    body["pin_code"] = FProviderPINCode;
    RequestAccessToken(*this, "token?Action=GetProviderAccessToken", body, FProviderAccessToken);
}

void TMainForm::SetOfficerCredentials(std::unique_ptr<TSmartCardReaderResult> officerCard,
                                      std::string pinCode) {
    // The form takes the card result over; the caller's pointer is left empty by the move.
    FOfficerSmartCardResult = std::move(officerCard);
    FProviderPINCode = std::move(pinCode);
}

void TMainForm::CheckEKYCStatus(const std::string& CID) {
    // Cleared before the request, so a failed or zero-count check leaves no earlier person's count
    // in the text.
    eKYCStatusLabel->clear();
    OrderedJson body;
    body["cid"] = CID;
    WorkflowRequest request;
    request.host = service_hosts::kIdentityApiHost;
    // The same path GetIDPApiPath() + "check_ekyc" would give, written out here.
    request.path = "/idp/api/check_ekyc";
    request.body = CompactJson(body);
    request.bearerToken = MophAccessToken.Get();
    // An empty payload label drops the payload line, so the cid body is not logged; the URL and
    // reply lines stay.
    request.log.payload.clear();
    const ByteString reply = SendWorkflowRequest(request);

    const EKYCStatusVerdict verdict = JudgeEKYCStatusReply(reply);
    if (verdict.errorMessage) {
        ShowErrorMessage(*verdict.errorMessage);
    }
    // count is 0 for a code other than 200 or a "result" that is not an integer, so the label
    // changes only for a positive count.
    if (verdict.count > 0) {
        eKYCStatusLabel->setText(
            QString::fromStdString(kEKYCStatusText + std::to_string(verdict.count)));
        eKYCStatusLabel->setVisible(true);
    }
}

}  // namespace mirun
