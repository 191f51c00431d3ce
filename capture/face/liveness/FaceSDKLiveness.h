#pragma once

#include <deque>
#include <optional>
#include <utility>

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKAttributes.h"
#include "capture/face/library/FaceSDKDetection.h"
#include "capture/face/library/FaceSDKTrackerParameters.h"
#include "capture/face/liveness/FaceSDKBlink.h"
#include "capture/face/liveness/FaceSDKDepthMotion.h"
#include "capture/face/liveness/FaceSDKLidMotion.h"
#include "capture/face/liveness/FaceSDKLivenessScore.h"
#include "capture/face/liveness/FaceSDKPatchMatch.h"
#include "capture/face/liveness/FaceSDKSurfaceFollower.h"

namespace mirun::facesdk {

// Evidence is kept this many liveness windows (LivenessFramesCount frames each): a head
// swaying at a natural pace shows its depth over a second or two, and blinks every second or
// two.
inline constexpr int kEvidenceWindows = 6;
// A shape that changes by more than this from one frame to the next, beyond what one plane
// explains (a head at a natural pace changes by up to about 0.06), or landmarks whose picture
// is suddenly unlike the one around them a frame before, is a new fit or a new picture, not
// motion; when it stays so the evidence starts over.
inline constexpr double kLargestShapeStep = 0.08;
inline constexpr double kLeastPictureLikeness = 0.6;

// What a flat picture cannot give, on one continuously tracked face: landmark motion that shows
// a face's depth (the nose tip standing out of the rest; no plane and no surface bent round one
// axis moves so), and a blink whose lids move, against the face's own open-eye baseline. A
// heuristic, not an anti-spoofing model. How the two weigh into the score is LivenessScore's
// rule (FaceSDKLivenessScore.h).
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
    const LivenessEvidence& Evidence() const { return evidence_; }

private:
    struct Frame {
        EyeRegion eyes;
        double relativeRatio = 0;  // eye ratio against the baseline
    };
    struct PendingBlink {
        BlinkFrames frames;
        int age = 0;  // frames since the eyes read open again
    };
    // How a frame differs from the one before it.
    struct Change {
        double shapeStep = 0;
        double slip = 0;
        double pictureLikeness = 1;
    };
    struct Held {
        FaceShape shape;
        EyeRegion eyes;
        cv::Mat gray;
    };

    double AddFrame(const FaceShape& shape, const EyeRegion& eyes, const cv::Mat& gray,
                    const Change& since, const TrackerParameters& parameters);
    // The lids of a blink that ended `age` frames ago, judged once enough open frames follow it.
    double JudgeLids(const BlinkFrames& blink, int age) const;
    // Judges the blink waiting for its open frames, with the frames there are: it counts from
    // the frame it ended on when its lids moved.
    void JudgePendingBlink();

    std::deque<Frame> frames_;      // the last frames since the evidence started, newest last
    std::deque<double> eyeRatios_;  // of the face's last frames, kept when the evidence restarts
    long tracked_ = 0;              // frames since the evidence started
    double baseline_ = kTypicalOpenEyeRatio;
    BlinkDetector blinks_;
    long blinkEndedAt_ = -1;
    std::optional<PendingBlink> pendingBlink_;
    DepthMotion depth_;
    PatchMatcher matcher_;  // for the picture around the landmarks from frame to frame
    SurfaceFollower surface_;
    DepthMotion surfaceDepth_;
    std::deque<double> surfaceStandOuts_;  // of the last kSurfaceWindows liveness windows
    std::optional<FaceShape> lastShape_;
    cv::Mat lastGray_;
    std::deque<double> slips_;  // over the evidence window
    // A frame that jumped away from the one before, held back until the next frame shows
    // whether the jump stays.
    std::optional<Held> held_;
    LivenessEvidence evidence_;
    bool smoothedYet_ = false;
    double smoothed_ = 0;
};

}  // namespace mirun::facesdk
