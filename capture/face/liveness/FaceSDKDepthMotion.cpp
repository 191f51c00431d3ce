#include "capture/face/liveness/FaceSDKDepthMotion.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/liveness/FaceSDKPlane.h"

namespace mirun::facesdk {
namespace {

// The points whose depth is judged: jaw, brows, nose, mouth (the eyes are left out: they
// blink, and eyes behind the holes of a photo move on their own).
constexpr std::array<int, 33> kPoints = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                         11, 12, 13, 14, 15, 16, 17, 19, 21, 22, 24,
                                         26, 27, 28, 29, 30, 31, 33, 35, 48, 51, 54};
constexpr int kNoseTip = 30;
constexpr int kNoseTop = 27;
constexpr int kChin = 8;
// The face's sides level with the nose tip.
constexpr int kSides[] = {2, 3, 13, 14};
// Parallax of the nose tip, in eye distances, that landmark jitter alone stays below, and that
// earns the whole motion half.
constexpr double kJitter = 0.02;
constexpr double kLively = 0.04;
// A depth that explains less of what is left than this is noise.
constexpr double kLeastConsistency = 0.35;

int IndexOf(int point) {
    return static_cast<int>(std::find(kPoints.begin(), kPoints.end(), point) - kPoints.begin());
}

}  // namespace

FaceDepth DepthFromMotion(const std::deque<FaceShape>& shapes) {
    FaceDepth depth;
    const int frames = static_cast<int>(shapes.size());
    if (frames < 3) {
        return depth;
    }
    const int points = static_cast<int>(kPoints.size());
    FaceShape mean{};
    for (const FaceShape& s : shapes) {
        for (std::size_t p = 0; p < s.size(); ++p) {
            mean[p] += s[p];
        }
    }
    std::vector<cv::Point2d> from;
    for (int p : kPoints) {
        const cv::Point2f m = mean[static_cast<std::size_t>(p)] / frames;
        from.emplace_back(m.x, m.y);
    }
    const double eyes = cv::norm(EyeCentre(mean, 42) - EyeCentre(mean, 36)) / frames;
    if (eyes <= 0) {
        return depth;
    }
    // Rows: points; columns: x and y of each frame, what the frame's homography leaves.
    cv::Mat left(points, 2 * frames, CV_64F);
    for (int f = 0; f < frames; ++f) {
        std::vector<cv::Point2d> to;
        for (int p : kPoints) {
            const cv::Point2f& q = shapes[static_cast<std::size_t>(f)][static_cast<std::size_t>(p)];
            to.emplace_back(q.x, q.y);
        }
        const cv::Matx33d h = FitHomography(from, to);
        for (int i = 0; i < points; ++i) {
            const cv::Point2d rest = to[static_cast<std::size_t>(i)] -
                                     ApplyHomography(h, from[static_cast<std::size_t>(i)]);
            left.at<double>(i, 2 * f) = rest.x;
            left.at<double>(i, 2 * f + 1) = rest.y;
        }
    }
    cv::Mat w, u, vt;
    cv::SVD::compute(left, w, u, vt);
    const double total = cv::sum(w.mul(w))[0];
    if (total <= 0) {
        return depth;
    }
    const double strongest = w.at<double>(0);
    depth.consistency = strongest * strongest / total;
    // Each point's depth, scaled to the motion's size: its parallax over the window, root mean
    // square, in eye distances.
    const auto at = [&](int point) {
        return strongest * u.at<double>(IndexOf(point), 0) / std::sqrt(frames) / eyes;
    };
    const double centreLine = at(kNoseTip) - (at(kNoseTop) + at(kChin)) / 2;
    double sides = 0;
    for (int p : kSides) {
        sides += at(p);
    }
    const double side = at(kNoseTip) - sides / std::size(kSides);
    // Motion shows depth only up to its sign: the nose is taken to be in front, and the sides
    // must then lie behind it too.
    const double sign = centreLine < 0 ? -1 : 1;
    depth.aheadOfCentreLine = sign * centreLine;
    depth.aheadOfSides = sign * side;
    return depth;
}

double DepthMotionShare(const FaceDepth& depth) {
    if (depth.consistency < kLeastConsistency) {
        return 0;
    }
    const double ahead = std::min(depth.aheadOfCentreLine, depth.aheadOfSides);
    return std::clamp((ahead - kJitter) / (kLively - kJitter), 0.0, 1.0);
}

}  // namespace mirun::facesdk
