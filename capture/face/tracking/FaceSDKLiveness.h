#pragma once

#include <deque>

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKDetection.h"
#include "capture/face/tracking/FaceSDKBlink.h"
#include "capture/face/tracking/FaceSDKDepthMotion.h"
#include "capture/face/tracking/FaceSDKPlane.h"
#include "capture/face/tracking/FaceSDKTrackerParameters.h"

namespace mirun::facesdk {

// Eye aspect ratio the eyes-open confidence is judged against while a face has no history of
// its own (a still picture, the first frame of a track).
inline constexpr double kTypicalOpenEyeRatio = 0.26;
// An open-eye baseline never goes below this, so eyes seen shut from the start of a track do
// not become their own "open" (shut eyes read about 0.10 to 0.15 on this landmark model; the
// narrowest open eyes of dlib's example faces about 0.13 to 0.19).
inline constexpr double kLowestOpenEyeRatio = 0.16;

// 0 for eyes shut, 1 for eyes open as wide as the baseline says this face opens them.
double EyesOpenAgainstBaseline(double eyeRatio, double openEyeBaseline);

// What a flat picture cannot give, on one continuously tracked face: landmark motion that shows
// a face's depth (the nose tip ahead of the rest; no plane and no surface curved around one
// axis moves so), and a blink whose lids move, against the face's own open-eye baseline. A
// heuristic, not an anti-spoofing model. Half the score is motion, half a blink that ended
// inside the window while the face moved as a head (lids blinking behind the holes of a photo
// earn nothing); the score grows with the frames tracked since the evidence last started over,
// up to a full window.
class LivenessEstimator {
public:
    // The face was re-found or jumped, or its shape changed at once: what came before may be
    // another picture. The open-eye baseline stays: it belongs to the tracked face.
    void Restart();

    // Adds the face's frame (the grey picture it was fitted on) and returns its liveness from
    // 0 to 1.
    double Add(const FaceShape& shape, const cv::Mat& gray, const TrackerParameters& parameters);

    // The face's recent open-eye ratio (kTypicalOpenEyeRatio before it has history).
    double OpenEyeBaseline() const { return baseline_; }
    // Share of the motion evidence the window holds, 0 to 1.
    double MotionShare() const { return motionShare_; }
    const FaceDepth& Depth() const { return depth_; }
    bool RecentBlink() const;

private:
    struct Frame {
        FaceShape shape;
        cv::Mat eyes;          // EyePatch
        double relativeRatio;  // eye ratio against the baseline
    };

    bool LidsMoved(const BlinkFrames& blink) const;

    std::deque<Frame> frames_;      // since the evidence started, newest last
    std::deque<double> eyeRatios_;  // of the face's last frames, kept when the evidence restarts
    long tracked_ = 0;              // frames since the evidence started
    double baseline_ = kTypicalOpenEyeRatio;
    BlinkDetector blinks_;
    long blinkEndedAt_ = -1;
    long window_ = 1;
    FaceDepth depth_;
    double motionShare_ = 0;
    bool smoothedYet_ = false;
    double smoothed_ = 0;
};

}  // namespace mirun::facesdk
