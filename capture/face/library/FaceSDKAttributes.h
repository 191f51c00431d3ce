#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/face/library/FaceSDKTypes.h"

// Facial attributes from feature points, and the "Name=value;" texts that carry them.
namespace mirun::facesdk {

inline constexpr std::string_view kExpressionAttribute = "Expression";
inline constexpr std::string_view kLivenessAttribute = "Liveness";
inline constexpr std::string_view kSmileValue = "Smile";
inline constexpr std::string_view kEyesOpenValue = "EyesOpen";
inline constexpr std::string_view kLivenessValue = "Liveness";

// Eye aspect ratio the eyes-open confidence is judged against while a face has no history of
// its own (a still picture, the first frame of a track).
inline constexpr double kTypicalOpenEyeRatio = 0.26;
// An open-eye baseline never goes below this, so eyes seen shut from the start of a track do
// not become their own "open" (shut eyes read about 0.10 to 0.15 on this landmark model; the
// narrowest open eyes of dlib's example faces about 0.13 to 0.19).
inline constexpr double kLowestOpenEyeRatio = 0.16;

// 0 for eyes shut, 1 for eyes open as wide as the baseline says this face opens them.
double EyesOpenAgainstBaseline(double eyeRatio, double openEyeBaseline);

// 0 for eyes shut, 1 for eyes open as wide as the face's open-eye baseline (an eye aspect
// ratio).
double EyesOpenConfidence(const FSDK_Features& features, double openEyeBaseline);
// Mouth width over jaw width: a smile widens the mouth.
double MouthToJawRatio(const FSDK_Features& features);
double SmileConfidence(const FSDK_Features& features);

std::string FormatAttributeValues(const std::vector<std::pair<std::string_view, double>>& values);
// kFaceSdkOk, kFaceSdkValueNotFound or kFaceSdkSyntaxError.
std::int32_t ReadAttributeValue(std::string_view text, std::string_view name, float* value);

}  // namespace mirun::facesdk
