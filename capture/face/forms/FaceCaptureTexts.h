#pragma once

#include <cstdint>
#include <string>

// Texts of the live capture frame's status labels and log lines.
namespace mirun {

// "😊 😑" for smile and blink, "😑" blink only, "😊" smile only, "--" neither.
std::string FaceExpressionText(bool blinkDetected, bool smileDetected);

// Fixed decimals with "," between thousands: 1234.5 with 2 decimals is "1,234.50".
std::string FormatNumber(double value, int decimals);
// Up to 15 significant digits, the shortest form: 0.5 is "0.5".
std::string FormatGeneralFloat(double value);

// "True : 0.9312"
std::string EyeBlinkText(bool blinkDetected, float eyesOpen);
// "False : 3 : 0.7500"
std::string SmileText(bool smileDetected, std::int32_t smileFrameCount, float smile);
// "-3.25 / 0.91"
std::string FaceAngleText(double angle, float liveness);

}  // namespace mirun
