#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/text/JsonText.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "station/registration/RegistrationReplies.h"

namespace mirun {

class AddressTables;

inline constexpr char kProcessImagesPath[] = "/api/process_images";
inline constexpr char kRegisterIdentityPath[] = "/idp/api/register_identity";
inline constexpr char kImmunizationTargetPath[] = "/api/SendImmunizationTarget";
inline constexpr long long kLibraryVersion = 20250203;
// The webcam picture is fitted into this box before it is sent.
inline constexpr int kRegistrationPictureBox = 600;
// Registration presses, like laser checks, are this far apart at least.
inline constexpr std::int64_t kPressSpacingMs = 3000;

inline constexpr char kInvalidPictureMessage[] = "Invalid Picture";
inline constexpr char kWaitMessage[] = "กรุณารอสักครู่ก่อน";
inline constexpr char kPictureQualityMessageA[] =
    "กรุณาปรับมุมกล้องใหม่ เนื่องจากคุณภาพของรูปถ่ายยังไม่ผ่านเกณฑ์ A";
inline constexpr char kVirtualCameraMessageC[] =
    "กรุณาปรับมุมกล้องใหม่ เนื่องจากคุณภาพของรูปถ่ายยังไม่ผ่านเกณฑ์ C";
// A reply that names a token but brings no usable similarity is refused.
inline constexpr char kNoSimilarityMessage[] =
    "ผลการลงทะเบียนไม่มีค่าความเหมือนของใบหน้า (smartcard_similarity)";
inline constexpr char kOtpPushTitle[] = "แจ้งเตือนรหัส OTP ยืนยันบุคคล";
inline constexpr char kOtpPushTextPrefix[] = "KYC OTP Code : ";
inline constexpr char kOtpInputCaption[] = "กรุณาใส่รหัส OTP ที่ส่งไปยังMirunของท่าน";
inline constexpr char kOtpInputPrompt[] = "OTP";
inline constexpr char kWrongOtpMessage[] = "รหัสไม่ถูกต้อง";
// The hint of ConfirmFaceButton while the officer override is set.
inline constexpr char kOfficerOverride[] = "OK";

// The person as a registration press found them: every request, the one-time code's push and
// the result form read this copy, never a card inserted meanwhile.
struct RegistrationSnapshot {
    TSmartCardReaderResult card;
    // Texts of PersonCIDEdit, PersonFNameEdit, PersonLNameEdit, PersonPhoneEdit.
    std::string cidText;
    std::string firstNameText;
    std::string lastNameText;
    std::string phoneText;
    // WebcamImage's picture written as JPEG, before fitting.
    ByteString webcamJpeg;
    std::string webcamName;
    std::string providerToken;
};

// The two pictures as the requests carry them.
struct RegistrationPictures {
    std::string cardPhotoBase64;
    std::string webcamBase64;
};

// The sex text as a number; 0 when it is not one.
long long SexNumber(std::string_view sex);

// The immunisation-target person, address codes from the tables.
OrderedJson ImmunizationPerson(const RegistrationSnapshot& person, const AddressTables& tables);
// The immunisation-target request around one person.
OrderedJson ImmunizationTargetRequest(const OrderedJson& person, const std::string& hospitalCode);

// {"image1": card photo, "image2": fitted webcam picture}.
std::string ProcessImagesRequest(const RegistrationPictures& pictures);
OrderedJson RegistrationRequest(const RegistrationSnapshot& person,
                                const RegistrationPictures& pictures,
                                const std::string& idpDeviceId, const std::string& clientVersion);

// Cameras that play a picture instead of filming: their names, in any letter case, contain
// "VIRTUAL", "SPARKOCAM", "WEBCAMMAX", "OBS" or "IRIUN".
bool IsVirtualCamera(std::string_view webcamName);

// Pictures rated below this stop the registration unless the officer overrides.
inline constexpr double kLowestPictureQuality = 10;

// A number with two decimals in the system's number format (thousands separated).
std::string FormatTwoDecimals(double value);
// The warning before the result form when the similarity is near 100 % and the quality low.
std::string QualityWarningMessage(double quality);
// The refusal below the threshold, S the similarity as a fraction.
std::string SimilarityMessage(double similarity);
bool SimilarityAccepted(double similarity);
bool SimilarityNeedsQualityWarning(double similarity, double quality);

// The similarity failure report, keys in the report's order.
std::string SimilarityFailureReport(const std::string& message, const RegistrationSnapshot& person);

}  // namespace mirun
