#pragma once

#include <cstdint>
#include <string_view>

// The tracker's parameters and their "Name=value;" text form.
namespace mirun::facesdk {

struct TrackerParameters {
    // Only false is offered: the tracker keeps IDs by position, not by identity, and looks for
    // upright faces.
    bool recognizeFaces = false;
    bool handleArbitraryRotations = false;
    bool determineFaceRotationAngle = false;
    std::int32_t internalResizeWidth = 384;
    std::int32_t faceDetectionThreshold = 5;
    bool detectLiveness = false;
    bool smoothAttributeLiveness = false;
    // Weight of the newest frame when liveness is smoothed; 1 keeps only the newest.
    double attributeLivenessSmoothingAlpha = 1.0;
    std::int32_t livenessFramesCount = 15;
};

inline constexpr std::int32_t kLargestLivenessFramesCount = 300;

// Sets one parameter (names compare without regard to case). kFaceSdkParameterNotFound for an
// unknown name, kFaceSdkSyntaxError for a value of the wrong form, kFaceSdkUnsupportedValue
// for a value out of range or not offered.
std::int32_t SetTrackerParameter(TrackerParameters& parameters, std::string_view name,
                                 std::string_view value);

// Sets every "Name=value" of a ";"-separated text, or none of them: on a fault `parameters` is
// unchanged and errorPosition holds the offset of the pair that failed.
std::int32_t SetTrackerParameters(TrackerParameters& parameters, std::string_view text,
                                  std::int32_t* errorPosition);

}  // namespace mirun::facesdk
