#include "capture/face/liveness/FaceSDKPlane.h"

#include <algorithm>
#include <cmath>

#include "capture/face/library/FaceSDKLandmarks.h"

namespace mirun::facesdk {
namespace {

// Moves the points' mean to 0 and their mean distance from it to sqrt(2), for a
// well-conditioned homography.
cv::Matx33d Normalising(const std::vector<cv::Point2d>& points) {
    cv::Point2d mean(0, 0);
    for (const auto& p : points) {
        mean += p;
    }
    mean /= static_cast<double>(points.size());
    double spread = 0;
    for (const auto& p : points) {
        spread += cv::norm(p - mean);
    }
    spread /= static_cast<double>(points.size());
    const double s = spread > 0 ? std::sqrt(2.0) / spread : 1;
    return {s, 0, -s * mean.x, 0, s, -s * mean.y, 0, 0, 1};
}

// The points a blink leaves alone.
bool OutsideEyes(std::size_t point) {
    return !landmark::OnAnEye(point);
}

}  // namespace

cv::Point2d ApplyHomography(const cv::Matx33d& h, const cv::Point2d& p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1);
    return std::abs(q[2]) > 1e-12 ? cv::Point2d(q[0] / q[2], q[1] / q[2]) : cv::Point2d(0, 0);
}

// Direct linear transform of the least-squares homography taking `from` onto `to`.
cv::Matx33d FitHomography(const std::vector<cv::Point2d>& from,
                          const std::vector<cv::Point2d>& to) {
    const cv::Matx33d nFrom = Normalising(from);
    const cv::Matx33d nTo = Normalising(to);
    cv::Mat a(static_cast<int>(2 * from.size()), 9, CV_64F, cv::Scalar(0));
    for (std::size_t i = 0; i < from.size(); ++i) {
        const cv::Point2d p = ApplyHomography(nFrom, from[i]);
        const cv::Point2d q = ApplyHomography(nTo, to[i]);
        double* r1 = a.ptr<double>(static_cast<int>(2 * i));
        double* r2 = a.ptr<double>(static_cast<int>(2 * i + 1));
        const double row1[9] = {-p.x, -p.y, -1, 0, 0, 0, q.x * p.x, q.x * p.y, q.x};
        const double row2[9] = {0, 0, 0, -p.x, -p.y, -1, q.y * p.x, q.y * p.y, q.y};
        std::copy(row1, row1 + 9, r1);
        std::copy(row2, row2 + 9, r2);
    }
    // The homography is the direction a shrinks most: the eigenvector of a'a with the smallest
    // eigenvalue (a 9 x 9 problem, however many points).
    cv::Mat values, vectors;
    cv::eigen(a.t() * a, values, vectors);
    cv::Matx33d h;
    for (int i = 0; i < 9; ++i) {
        h.val[i] = vectors.at<double>(8, i);
    }
    return nTo.inv() * h * nFrom;
}

double UnexplainedByPlane(const FaceShape& from, const FaceShape& to) {
    std::vector<cv::Point2d> a, b;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (OutsideEyes(i)) {
            a.emplace_back(from[i].x, from[i].y);
            b.emplace_back(to[i].x, to[i].y);
        }
    }
    const double eyeDistance = cv::norm(EyeLine(from));
    if (eyeDistance <= 0) {
        return 0;
    }
    const cv::Matx33d h = FitHomography(a, b);
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const cv::Point2d d = ApplyHomography(h, a[i]) - b[i];
        squares += d.dot(d);
    }
    return std::sqrt(squares / static_cast<double>(a.size())) / eyeDistance;
}

}  // namespace mirun::facesdk
