#pragma once

#include <deque>

#include "capture/face/FaceSDKDetection.h"
#include "capture/face/FaceSDKTrackerParameters.h"

namespace mirun::facesdk {

// How alive one tracked face looks over its last frames. A heuristic, not an anti-spoofing
// model: a live face moves non-rigidly (expression, eyes, small turns of the head), while a
// picture held up to the camera only moves as a whole; and a live face blinks. Half the score
// is the non-rigid landmark motion of the window, half is a blink seen while the face was
// tracked, and the score grows with the window until it is full.
class LivenessEstimator {
public:
    // Adds the face's frame and returns its liveness from 0 to 1.
    double Add(const FaceShape& shape, double eyesOpen, const TrackerParameters& parameters);

    // Mean non-rigid motion between consecutive frames of the window, in eye distances.
    double Motion() const;
    bool BlinkSeen() const { return blinkSeen_; }

private:
    std::deque<FaceShape> shapes_;
    bool eyesWereOpen_ = false;
    bool eyesClosedSinceOpen_ = false;
    bool blinkSeen_ = false;
    bool smoothedYet_ = false;
    double smoothed_ = 0;
};

// Root-mean-square distance left between two shapes after the best similarity transform
// (shift, turn, scale) maps one onto the other, in eye distances of the first.
double NonRigidDistance(const FaceShape& from, const FaceShape& to);

}  // namespace mirun::facesdk
