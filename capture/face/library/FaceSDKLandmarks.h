#pragma once

#include <cmath>
#include <cstddef>

// The landmark model's 68 points by the part of the face they sit on ("left" is the picture's
// left), and the eye ratio read from them.
namespace mirun::facesdk::landmark {

inline constexpr int kCount = 68;
// The jaw line runs from the picture's left, under the chin, to its right.
inline constexpr int kJawFirst = 0;
inline constexpr int kChin = 8;
inline constexpr int kJawLast = 16;
// The brows, each from its outer end to its inner end on the picture's left, and the other
// way on its right.
inline constexpr int kBrowsFirst = 17;
inline constexpr int kLeftBrowInner = 21;
inline constexpr int kRightBrowInner = 22;
inline constexpr int kBrowsLast = 26;
// The nose from its top between the eyes down the bridge to its tip, then the nostrils' lower
// edge from the picture's left.
inline constexpr int kNoseTop = 27;
inline constexpr int kNoseBridgeFirst = 28;
inline constexpr int kNoseTip = 30;
inline constexpr int kNostrilsFirst = 31;
inline constexpr int kNostrilsLast = 35;
// Each eye: outer corner, two points of the upper lid, inner corner (outer on the right eye),
// two points of the lower lid.
inline constexpr int kLeftEye = 36;
inline constexpr int kRightEye = 42;
inline constexpr int kEyePoints = 6;
inline constexpr int kEyeOtherCorner = 3;  // counted from the eye's first point
inline constexpr int kEyesLast = 47;
inline constexpr int kMouthLeftCorner = 48;
inline constexpr int kMouthRightCorner = 54;
inline constexpr int kMouthLast = 67;

constexpr bool OnAnEye(int point) {
    return point >= kLeftEye && point <= kEyesLast;
}
// The nose below its top, which stands out of the face with the tip.
constexpr bool OnTheNoseBelowItsTop(int point) {
    return point >= kNoseBridgeFirst && point <= kNostrilsLast;
}

// Height of one eye's opening over its width (about 0.3 open, 0.1 shut), from any points with
// x and y: the model's shape or the library's feature points.
template <typename Points>
double EyeRatio(const Points& points, int eye) {
    const auto distance = [&](int a, int b) {
        const auto& p = points[static_cast<std::size_t>(eye + a)];
        const auto& q = points[static_cast<std::size_t>(eye + b)];
        return std::hypot(static_cast<double>(p.x) - q.x, static_cast<double>(p.y) - q.y);
    };
    const double width = distance(0, kEyeOtherCorner);
    return width > 0 ? (distance(1, 5) + distance(2, 4)) / (2 * width) : 0;
}

// Both eyes' ratios averaged.
template <typename Points>
double EyeAspectRatio(const Points& points) {
    return (EyeRatio(points, kLeftEye) + EyeRatio(points, kRightEye)) / 2;
}

}  // namespace mirun::facesdk::landmark
