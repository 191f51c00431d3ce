// The registration of the main form and the officer's override.
#include "station/MainFormUnit.h"

namespace mirun {

void ShowRegistrationResult(const std::string&, const std::string&, const std::string&, double) {}

void TMainForm::ConnectRegistrationHandlers() {}

void TMainForm::RegisterButtonClick() {}

void TMainForm::ConfirmFaceButtonClick() {}

}  // namespace mirun
