// The person checks of the main form: the card reader's handlers, the laser code, the phone
// number and the webcam picture.
#include "station/MainFormUnit.h"

namespace mirun {

void TMainForm::ConnectPersonCheckHandlers() {}

void TMainForm::PersonCardInserted() {}

void TMainForm::PersonCardReadDone(SmartCardResultRecord) {}

void TMainForm::PersonCardRemoved() {}

void TMainForm::CardReaderLog(const std::string&) {}

void TMainForm::UpdatePersonInformation() {}

void TMainForm::ValidateLaserButtonClick() {}

bool TMainForm::VerifyCardStatus() {
    return false;
}

void TMainForm::ValidatePhoneButtonClick() {}

void TMainForm::ValidateWebCamButtonClick() {}

}  // namespace mirun
