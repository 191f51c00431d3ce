/*
 * Turns facial feature points into attribute confidences and carries them as "Name=value;" text.
 * FSDK_DetectFacialAttributeUsingFeatures finds the image and matches the given features, by eye
 * positions, against the liveness notes stored on it. It then writes either Smile and EyesOpen
 * confidences or the noted Liveness value into the caller's buffer. FSDK_GetValueConfidence parses
 * such text back through ReadAttributeValue. Smile ramps the mouth-to-jaw width ratio, and
 * EyesOpen ramps the eye aspect ratio relative to an open-eye baseline, either the note's own or a
 * typical one.
 */
#include "capture/face/library/FaceSDKAttributes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "ApplicationSupport/invocation/Rtti.h"
#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKEngine.h"
#include "capture/face/library/FaceSDKLandmarks.h"
#include "capture/face/library/FaceSDKNamedValues.h"

namespace mirun {
namespace facesdk {
namespace {

// Mouth-to-jaw ratios: a resting mouth is below the first, a broad smile above the second.
constexpr double kRestingMouthRatio = 0.44;
// Smile rises linearly between the two ratios: a mouth-to-jaw ratio of 0.48 gives (0.48 - 0.44) /
// 0.08 = 0.5.
constexpr double kSmilingMouthRatio = 0.52;
// Eye ratios relative to the baseline: at or above the first the eyes count fully open, at
// or below the second shut (for the eyes-open confidence).
constexpr double kOpenShare = 0.85;
// With these shares, an eye ratio at 75% of the baseline gives (0.75 - 0.65) / 0.20 = 0.5.
constexpr double kShutShare = 0.65;

double Distance(const FSDK_Point& a, const FSDK_Point& b) {
    return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y));
}

// Maps low to 0 and high to 1, linearly in between and clamped outside; every caller here passes
// fixed constants with high above low.
double Ramp(double value, double low, double high) {
    return std::clamp((value - low) / (high - low), 0.0, 1.0);
}

// Same face when each eye centre of b lies within a quarter of a's eye distance of a's; eyes 80 px
// apart allow 20 px per eye. The tolerance comes from a alone, so swapping the arguments can
// change the answer.
bool FeaturesLookAlike(const FSDK_Features& a, const FSDK_Features& b) {
    const double eyes = Distance(a[kLeftEyeCentreFeature], a[kRightEyeCentreFeature]);
    return Distance(a[kLeftEyeCentreFeature], b[kLeftEyeCentreFeature]) <= 0.25 * eyes &&
           Distance(a[kRightEyeCentreFeature], b[kRightEyeCentreFeature]) <= 0.25 * eyes;
}

}  // namespace

// Raises the baseline to kLowestOpenEyeRatio first. For example, baseline 0.26 and ratio 0.20 give
// 0.20 / 0.26 ≈ 0.769, then (0.769 - 0.65) / 0.20 ≈ 0.60.
double EyesOpenAgainstBaseline(double eyeRatio, double openEyeBaseline) {
    const double baseline = std::max(openEyeBaseline, kLowestOpenEyeRatio);
    return std::clamp((eyeRatio / baseline - kShutShare) / (kOpenShare - kShutShare), 0.0, 1.0);
}

double EyesOpenConfidence(const FSDK_Features& features, double openEyeBaseline) {
    return EyesOpenAgainstBaseline(landmark::EyeAspectRatio(features), openEyeBaseline);
}

// When the first and last jaw points coincide the ratio is 0 rather than a division by zero, which
// SmileConfidence turns into 0.
double MouthToJawRatio(const FSDK_Features& features) {
    const double jaw = Distance(features[landmark::kJawFirst], features[landmark::kJawLast]);
    return jaw > 0 ? Distance(features[landmark::kMouthLeftCorner],
                              features[landmark::kMouthRightCorner]) /
                         jaw
                   : 0;
}

double SmileConfidence(const FSDK_Features& features) {
    return Ramp(MouthToJawRatio(features), kRestingMouthRatio, kSmilingMouthRatio);
}

// Six fixed decimals per value, names appended as given: {Smile, 0.5}, {EyesOpen, 1} gives
// "Smile=0.500000;EyesOpen=1.000000;".
std::string FormatAttributeValues(const std::vector<std::pair<std::string_view, double>>& values) {
    std::string text;
    for (const auto& [name, value] : values) {
        char number[32];
        const auto written =
            std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 6);
        text.append(name).append("=").append(number, written.ptr).append(";");
    }
    return text;
}

// Every pair is parsed even after the name is found, so one malformed value anywhere fails the
// whole text. The first name matching ignoring case wins and later duplicates are ignored; *value
// is written only on success.
std::int32_t ReadAttributeValue(std::string_view text, std::string_view name, float* value) {
    bool found = false;
    float read = 0;
    const std::int32_t code = ForEachNamedValue(text, [&](const NamedValue& pair) {
        float parsed = 0;
        const char* end = pair.value.data() + pair.value.size();
        const auto [stop, error] = std::from_chars(pair.value.data(), end, parsed);
        // The whole value must be one finite number: "", "0.5x", "inf" and "nan" are all syntax
        // errors.
        if (pair.value.empty() || error != std::errc{} || stop != end || !std::isfinite(parsed)) {
            return static_cast<std::int32_t>(kFaceSdkSyntaxError);
        }
        if (!found && SameTextIgnoringCase(pair.name, name)) {
            found = true;
            read = parsed;
        }
        return static_cast<std::int32_t>(kFaceSdkOk);
    });
    // Any code other than kFaceSdkOk, whether from the callback or from ForEachNamedValue itself,
    // is passed straight out.
    if (code != kFaceSdkOk) {
        return code;
    }
    if (!found) {
        return kFaceSdkValueNotFound;
    }
    *value = read;
    return kFaceSdkOk;
}

}  // namespace facesdk

using namespace facesdk;

// image must be a live handle even though only its liveness notes are read; the points being
// judged come from features.
std::int32_t FSDK_DetectFacialAttributeUsingFeatures(FaceImageHandle image,
                                                     const FSDK_Features& features,
                                                     const std::string& attributeName,
                                                     char* attributeValues,
                                                     std::int64_t maxSizeInBytes) {
    if (attributeValues == nullptr || maxSizeInBytes <= 0) {
        return kFaceSdkInvalidArgument;
    }
    // Emptied before any other check, so every later failure leaves the caller an empty string.
    attributeValues[0] = '\0';
    const auto picture = FindImage(image);
    if (!picture) {
        return kFaceSdkInvalidHandle;
    }
    // A face the tracker followed in this picture: its own open-eye baseline and liveness.
    const auto notes = picture->LivenessNotes();
    // The first note whose eye centres are close to the given features is taken as the same face.
    const auto note = std::find_if(notes.begin(), notes.end(), [&](const LivenessNote& n) {
        return FeaturesLookAlike(n.features, features);
    });
    const bool tracked = note != notes.end();
    std::string text;
    if (SameTextIgnoringCase(attributeName, kExpressionAttribute)) {
        // Faces with no matching note are judged against kTypicalOpenEyeRatio.
        const double baseline = tracked ? note->openEyeBaseline : kTypicalOpenEyeRatio;
        text = FormatAttributeValues({{kSmileValue, SmileConfidence(features)},
                                      {kEyesOpenValue, EyesOpenConfidence(features, baseline)}});
    } else if (SameTextIgnoringCase(attributeName, kLivenessAttribute)) {
        // Liveness is only reported for a face with a matching note that holds a known value.
        if (!tracked || !note->livenessKnown) {
            return kFaceSdkAttributeNotDetected;
        }
        text = FormatAttributeValues({{kLivenessValue, note->liveness}});
    } else {
        return kFaceSdkUnknownAttribute;
    }
    // The size check counts the terminator, which memcpy copies along with the text.
    if (static_cast<std::int64_t>(text.size()) >= maxSizeInBytes) {
        return kFaceSdkInsufficientBuffer;
    }
    std::memcpy(attributeValues, text.c_str(), text.size() + 1);
    return kFaceSdkOk;
}

// The null check on confidence comes first, so a missing output pointer fails before the text is
// parsed.
std::int32_t FSDK_GetValueConfidence(const std::string& attributeValues,
                                     const std::string& valueName, float* confidence) {
    if (confidence == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    return ReadAttributeValue(attributeValues, valueName, confidence);
}

}  // namespace mirun
