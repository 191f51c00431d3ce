#pragma once

#include <deque>
#include <optional>

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKAttributes.h"
#include "capture/face/library/FaceSDKDetection.h"
#include "capture/face/library/FaceSDKTrackerParameters.h"
#include "capture/face/liveness/FaceSDKBlink.h"
#include "capture/face/liveness/FaceSDKDepthMotion.h"
#include "capture/face/liveness/FaceSDKPlane.h"

namespace mirun::facesdk {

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

    // Whether the lids of a blink found `age` frames ago moved.
    bool LidsMoved(const BlinkFrames& blink, int age) const;

    std::deque<Frame> frames_;      // since the evidence started, newest last
    std::deque<double> eyeRatios_;  // of the face's last frames, kept when the evidence restarts
    long tracked_ = 0;              // frames since the evidence started
    double baseline_ = kTypicalOpenEyeRatio;
    BlinkDetector blinks_;
    long blinkEndedAt_ = -1;
    std::optional<BlinkFrames> pendingBlink_;  // found, its lids not yet seen to move
    int pendingAge_ = 0;
    long window_ = 1;
    FaceDepth depth_;
    double motionShare_ = 0;
    bool smoothedYet_ = false;
    double smoothed_ = 0;
};

}  // namespace mirun::facesdk
