#pragma once

#include "capture/face/liveness/FaceSDKDepthMotion.h"
#include "capture/face/liveness/FaceSDKLidMotion.h"

// The liveness figure's rule: what it rests on, how each part weighs, and the gate it is held
// against.
namespace mirun::facesdk {

// Landmarks that slip over the picture's own features by more than this from frame to frame,
// typically, in eye distances, hold on to no face (a face tilted beyond what the landmark model
// fits, for one): their motion shows no depth.
inline constexpr double kMostTypicalSlip = 0.021;

// What the figure of the newest frame rests on, with each rule's own measure.
struct LivenessEvidence {
    FaceDepth depth;  // of the landmarks, over the evidence window
    // How far the nose of the picture's own features under the landmarks (SurfaceFollower)
    // stands out over the same window, as a rule (kSurfaceQuantile) over the last
    // kSurfaceWindows liveness windows.
    double steadySurfaceStandOut = 0;
    bool recentBlink = false;  // a blink whose lids moved, inside the evidence window
    // The most lid-like frame of the last blink judged (kNoLidFrame when none was).
    double lidLikeness = kNoLidFrame;
    // The largest change of shape from one frame to the next since the evidence started.
    double largestShapeStep = 0;
    int glitches = 0;  // single frames left out as a refit gone astray
    // The least likeness of the picture around the landmarks from one frame to the next since
    // the evidence started (normalised correlation).
    double leastPictureLikeness = 1;
    // How far the landmarks typically slip over the picture's own features from one frame to
    // the next, over the evidence window, in eye distances.
    double typicalSlip = 0;
    // Frames tracked since the evidence started, as a share of one liveness window (at most 1).
    double fill = 0;
    // The figure the newest frame gave, as the tracker's parameters smooth it: what the
    // capture gate judges (0 for a frame held back as a possible jump).
    float figure = 0;
};

// A face is live above this figure (compared as the engine reports it, in single precision: a
// figure of exactly 0.85 fails).
inline constexpr float kLivenessGate = 0.85f;
// The figure's parts. Depth alone stays below the gate, and a blink counts only while the same
// window shows depth: a live face needs both, with depth at more than 70 % of its share.
inline constexpr double kDepthWeight = 0.5;
inline constexpr double kBlinkWeight = 0.5;

// A sheet bent round an axis foreshortens as a head turning does, and the landmark model then
// moves its nose as a head's nose would; the print's own nose moves with the sheet. So the
// landmarks' nose counts only as far as this many times what the picture's own nose steadily
// shows, over the last kSurfaceWindows liveness windows (the quantile leaves out the spells a
// followed feature goes astray).
inline constexpr double kLandmarksOverSurface = 1.5;
inline constexpr int kSurfaceWindows = 2;
inline constexpr double kSurfaceQuantile = 0.25;

// The share of the depth evidence, 0 to 1: the landmarks' depth as far as the picture's own
// features show it too, and nothing while the landmarks slip over the picture.
double DepthShare(const LivenessEvidence& evidence);

// A blink counts when one of its frames part of the way shows a lid moving.
bool LidsMoved(double lidLikeness);

// The figure of a frame from its evidence, 0 to 1: the depth's share and a recent blink whose
// lids moved (only while depth shows), weighed, and grown over the first liveness window.
double LivenessScore(const LivenessEvidence& evidence);

}  // namespace mirun::facesdk
