#include "capture/face/liveness/FaceSDKDepthMotion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "capture/face/library/FaceSDKLandmarks.h"
#include "capture/face/liveness/FaceSDKPlane.h"

namespace mirun::facesdk {
namespace {

// The points whose depth is judged: jaw, brows, nose, mouth (the eyes are left out: they
// blink, and eyes behind the holes of a photo move on their own).
constexpr std::array<int, landmark::kCount - 2 * landmark::kEyePoints> kPoints = [] {
    std::array<int, landmark::kCount - 2 * landmark::kEyePoints> points{};
    std::size_t next = 0;
    for (int p = 0; p < landmark::kCount; ++p) {
        if (!landmark::OnAnEye(p)) {
            points[next++] = p;
        }
    }
    return points;
}();
constexpr int kCount = static_cast<int>(kPoints.size());
using landmark::kNoseTip;
// Directions across which a bent surface is tried, in the face's own frame.
constexpr int kDirectionStep = 5;
// Points this far along a direction from the nose tip, in eye distances, weigh as much as
// e^-1/2 of the points level with it.
constexpr double kNeighbourhood = 0.15;

int IndexOf(int point) {
    return static_cast<int>(std::find(kPoints.begin(), kPoints.end(), point) - kPoints.begin());
}

std::vector<cv::Point2d> PointsOf(const FaceShape& shape) {
    std::vector<cv::Point2d> points;
    for (const int p : kPoints) {
        points.emplace_back(shape[static_cast<std::size_t>(p)].x,
                            shape[static_cast<std::size_t>(p)].y);
    }
    return points;
}

// The strongest direction of a symmetric matrix and its eigenvalue, by repeated
// multiplication from a start near it.
double Strongest(const cv::Mat& m, cv::Mat& direction) {
    if (direction.rows != m.rows) {
        direction = cv::Mat(m.rows, 1, CV_64F);
        for (int i = 0; i < m.rows; ++i) {
            direction.at<double>(i) = 1 + 0.1 * i;
        }
    }
    direction /= std::max(1e-300, cv::norm(direction));
    for (int i = 0; i < 200; ++i) {
        cv::Mat next = m * direction;
        const double length = cv::norm(next);
        if (length <= 0) {
            return 0;
        }
        next /= length;
        const double change = cv::norm(next - direction);
        direction = next;
        if (change < 1e-10) {
            break;
        }
    }
    return direction.dot(m * direction);
}

}  // namespace

void DepthMotion::Restart() {
    *this = DepthMotion();
}

std::vector<double> DepthMotion::Residual(const FaceShape& shape) const {
    const std::vector<cv::Point2d> to = PointsOf(shape);
    const cv::Matx33d h = FitHomography(reference_, to);
    std::vector<double> residual(2 * kCount);
    for (int i = 0; i < kCount; ++i) {
        const cv::Point2d left = to[static_cast<std::size_t>(i)] -
                                 ApplyHomography(h, reference_[static_cast<std::size_t>(i)]);
        residual[static_cast<std::size_t>(i)] = left.x;
        residual[static_cast<std::size_t>(kCount + i)] = left.y;
    }
    return residual;
}

void DepthMotion::Accumulate(const std::vector<double>& residual, double sign) {
    const cv::Mat x(kCount, 1, CV_64F, const_cast<double*>(residual.data()));
    const cv::Mat y(kCount, 1, CV_64F, const_cast<double*>(residual.data() + kCount));
    gram_ += sign * (x * x.t() + y * y.t());
    sumX_ += sign * x;
    sumY_ += sign * y;
}

void DepthMotion::Refresh() {
    // The reference becomes the window's mean shape, and what is kept is worked out afresh
    // from it: the sums never drift, and the homographies stay small.
    FaceShape mean{};
    for (const FaceShape& s : shapes_) {
        for (std::size_t p = 0; p < s.size(); ++p) {
            mean[p] += s[p] / static_cast<float>(shapes_.size());
        }
    }
    reference_ = PointsOf(mean);
    gram_ = cv::Mat::zeros(kCount, kCount, CV_64F);
    sumX_ = cv::Mat::zeros(kCount, 1, CV_64F);
    sumY_ = cv::Mat::zeros(kCount, 1, CV_64F);
    residuals_.clear();
    for (const FaceShape& s : shapes_) {
        residuals_.push_back(Residual(s));
        Accumulate(residuals_.back(), 1);
    }
    sinceRefresh_ = 0;
}

void DepthMotion::Add(const FaceShape& shape, int window) {
    shapes_.push_back(shape);
    if (reference_.empty()) {
        Refresh();
        return;
    }
    residuals_.push_back(Residual(shape));
    Accumulate(residuals_.back(), 1);
    while (static_cast<int>(shapes_.size()) > std::max(3, window)) {
        Accumulate(residuals_.front(), -1);
        residuals_.pop_front();
        shapes_.pop_front();
    }
    if (++sinceRefresh_ >= window) {
        Refresh();
    }
}

FaceDepth DepthMotion::Depth() const {
    FaceDepth depth;
    const int frames = static_cast<int>(residuals_.size());
    depth.frames = frames;
    if (frames < 3) {
        return depth;
    }
    // What is left, each point's mean over the window taken away: the reference's own jitter
    // goes, a depth times a motion stays.
    const cv::Mat centred = gram_ - (sumX_ * sumX_.t() + sumY_ * sumY_.t()) / frames;
    const double total = cv::trace(centred)[0];
    if (total <= 0) {
        return depth;
    }
    const double strongest = std::max(0.0, Strongest(centred, strongest_));
    depth.consistency = strongest / total;
    const double sigma =
        std::sqrt(std::max(total - strongest, 1e-12) / ((kCount - 1.0) * (2.0 * frames - 1)));
    // Each point's depth times the motion's size.
    std::vector<double> depthTimesMotion(kCount);
    for (int i = 0; i < kCount; ++i) {
        depthTimesMotion[static_cast<std::size_t>(i)] =
            std::sqrt(strongest) * strongest_.at<double>(i);
    }
    // The face's own frame over the window: eye line along x, in eye distances from the nose tip.
    FaceShape mean{};
    for (const FaceShape& s : shapes_) {
        for (std::size_t p = 0; p < s.size(); ++p) {
            mean[p] += s[p] / static_cast<float>(shapes_.size());
        }
    }
    const cv::Point2d eyeLine = EyeLine(mean);
    const double eyes = cv::norm(eyeLine);
    if (eyes <= 0) {
        return depth;
    }
    const cv::Point2d across = eyeLine / eyes, down(-across.y, across.x);
    const int tip = IndexOf(kNoseTip);
    const cv::Point2d tipAt(mean[kNoseTip].x, mean[kNoseTip].y);
    // What separates a face from a bent print: a print bent round one axis, whichever way that
    // axis runs, moves every point like the points level with it across the bend, and a flat
    // one moves like one plane. A face's nose tip stands out of every such surface: it moves
    // against the inner brows, the nose top, the mouth and the chin in the same column and
    // against the cheeks in the same row. So for each direction across a possible bend the
    // other points' motion near the nose tip's place is fitted (linear across the bend and along
    // it), and the nose tip must lead that fit in every direction. Motion shows depth only up
    // to its sign: the nose is taken to be in front. The stand-out is the parallax the turn
    // gave, so the evidence is weighed by how far the head turned: a glance earns part of it, a
    // sway of several degrees all of it, while a turned print's landmarks stay below
    // kPrintNoseStandOut.
    double standOut[2] = {1e300, 1e300};
    double noise = 1;
    for (int degrees = 0; degrees < 180; degrees += kDirectionStep) {
        const double angle = degrees * CV_PI / 180;
        const cv::Point2d direction = std::cos(angle) * across + std::sin(angle) * down;
        const cv::Point2d along(-direction.y, direction.x);
        // Weighted least squares of the motion on 1, the place across the bend and the place
        // along it: what the homography took away is a plane, which slopes along the bend too.
        cv::Matx33d normal = cv::Matx33d::zeros();
        cv::Vec3d right(0, 0, 0);
        double sw = 0, sww = 0;
        for (int i = 0; i < kCount; ++i) {
            const int p = kPoints[static_cast<std::size_t>(i)];
            // The nose below its top stands out with the tip: it is no part of the surface the
            // tip is judged against.
            if (landmark::OnTheNoseBelowItsTop(p)) {
                continue;
            }
            const cv::Point2d at = cv::Point2d(mean[static_cast<std::size_t>(p)].x,
                                               mean[static_cast<std::size_t>(p)].y) -
                                   tipAt;
            const double t = at.dot(direction) / eyes;
            const cv::Vec3d x(1, t, at.dot(along) / eyes);
            const double w = std::exp(-0.5 * t * t / (kNeighbourhood * kNeighbourhood));
            normal += w * x * x.t();
            right += w * depthTimesMotion[static_cast<std::size_t>(i)] * x;
            sw += w;
            sww += w * w;
        }
        if (sw <= 0) {
            continue;
        }
        const cv::Vec3d fit = normal.solve(right, cv::DECOMP_SVD);
        const double ahead = depthTimesMotion[static_cast<std::size_t>(tip)] - fit[0];
        standOut[0] = std::min(standOut[0], ahead);
        standOut[1] = std::min(standOut[1], -ahead);
        noise = std::max(noise, std::sqrt(1 + sww / (sw * sw)));
    }
    const double best = std::max(standOut[0], standOut[1]);
    depth.noseStandOut = best / std::sqrt(frames) / eyes;
    depth.significance = best / (sigma * noise);
    return depth;
}

double DepthMotionShare(const FaceDepth& depth) {
    if (depth.significance < kLeastDepthSignificance) {
        return 0;
    }
    return std::clamp(
        (depth.noseStandOut - kPrintNoseStandOut) / (kFaceNoseStandOut - kPrintNoseStandOut), 0.0,
        1.0);
}

}  // namespace mirun::facesdk
