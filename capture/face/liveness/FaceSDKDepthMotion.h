#pragma once

#include <deque>

#include "capture/face/library/FaceSDKDetection.h"

namespace mirun::facesdk {

// Landmark depth recovered from a head's motion over a window of frames. Each frame's points
// are mapped from the window's mean shape by the best homography, which explains any flat
// picture moved, turned or tilted; what is left is, for a rigid head turning or nodding, each
// point's depth off that plane times a motion the frame shares with every point: one depth per
// point, found as the strongest direction of what is left.
struct FaceDepth {
    // Depth of the nose tip ahead of the points straight above and below it (the top of the
    // nose and the chin) and ahead of the face's sides level with it, as the motion shows it,
    // in eye distances: a surface curved around a vertical axis moves the first pair alike, one
    // curved around a horizontal axis the second; a plane moves neither.
    double aheadOfCentreLine = 0;
    double aheadOfSides = 0;
    // Share of what is left that one depth per point explains.
    double consistency = 0;
};

FaceDepth DepthFromMotion(const std::deque<FaceShape>& shapes);

// Share of the motion evidence a window earns, 0 to 1: a face's depth order (the nose tip
// ahead of both), shown by enough motion.
double DepthMotionShare(const FaceDepth& depth);

}  // namespace mirun::facesdk
