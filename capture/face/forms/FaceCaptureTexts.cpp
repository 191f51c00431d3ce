/*
 * Builds the label and log texts of the capture frame from flags and confidence figures; numbers
 * get fixed decimals with thousands separators.
 */
#include "capture/face/forms/FaceCaptureTexts.h"

#include <cmath>
#include <cstdio>

namespace mirun {
namespace {

constexpr const char* kSmileSymbol = "😊";
constexpr const char* kBlinkSymbol = "😑";

std::string TrueFalse(bool value) {
    return value ? "True" : "False";
}

}  // namespace

std::string FaceExpressionText(bool blinkDetected, bool smileDetected) {
    if (blinkDetected && smileDetected) {
        // When both are seen, the smile symbol comes first, then the blink symbol, separated by a
        // space.
        return std::string(kSmileSymbol) + " " + kBlinkSymbol;
    }
    if (blinkDetected) {
        return kBlinkSymbol;
    }
    if (smileDetected) {
        return kSmileSymbol;
    }
    return "--";
}

std::string FormatNumber(double value, int decimals) {
    if (!std::isfinite(value)) {
        // Non-finite values are spelt out instead of being passed to snprintf.
        return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    }
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string plain(buffer);
    const std::size_t digitsStart = plain[0] == '-' ? 1 : 0;
    std::size_t digitsEnd = plain.find('.');
    if (digitsEnd == std::string::npos) {
        digitsEnd = plain.size();
    }
    std::string grouped = plain.substr(0, digitsStart);
    for (std::size_t i = digitsStart; i < digitsEnd; ++i) {
        // A comma goes before each digit that leaves a multiple of three digits to its right:
        // "-1234567" becomes "-1,234,567", with the minus sign skipped.
        if (i > digitsStart && (digitsEnd - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += plain[i];
    }
    grouped += plain.substr(digitsEnd);
    return grouped;
}

std::string FormatGeneralFloat(double value) {
    char buffer[64];
    // Fifteen significant digits, with trailing zeros dropped.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

std::string EyeBlinkText(bool blinkDetected, float eyesOpen) {
    return TrueFalse(blinkDetected) + " : " + FormatNumber(eyesOpen, 4);
}

std::string SmileText(bool smileDetected, std::int32_t smileFrameCount, float smile) {
    return TrueFalse(smileDetected) + " : " + std::to_string(smileFrameCount) + " : " +
           FormatNumber(smile, 4);
}

// Angle and liveness both get two decimals.
std::string FaceAngleText(double angle, float liveness) {
    return FormatNumber(angle, 2) + " / " + FormatNumber(liveness, 2);
}

}  // namespace mirun
