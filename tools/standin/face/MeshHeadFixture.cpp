/*
 * Builds a triangle mesh over a portrait and renders it through a perspective camera into a
 * fixed-size frame. The constructor sets the scale from the eye distance and lays out vertices
 * with depths. For a head these are the 68 landmarks, forehead points, an outline ring and 32
 * still border points, joined by Delaunay subdivision. For a print they form a regular grid, flat
 * or bent round a cylinder, and an eye-hole mask also builds the head that wears it. Frame draws
 * the wearer and then this surface, then blurs, adds noise and compresses. Each Draw samples a
 * texture that Eyes prepares with painted or cross-faded lids.
 */
#include "tools/standin/face/MeshHeadFixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <utility>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <opencv2/imgproc.hpp>

#include "capture/face/library/FaceSDKLandmarks.h"

namespace mirun::test {
namespace landmark = facesdk::landmark;
namespace {

// Depth of each of the 68 landmarks of an average adult face, millimetres behind the nose tip
// (jaw, brows, nose, eyes, mouth), with 63 mm between the eyes' centres.
constexpr std::array<double, landmark::kCount> kLandmarkDepth = {
    -95, -88, -78, -66, -53, -42, -35, -33, -32, -33, -35, -42, -53, -66, -78, -88, -95,  // jaw
    -48, -38, -30, -25, -22, -22, -25, -30, -38, -48,                                     // brows
    -22, -15, -8,  0,   -20, -16, -14, -16, -20,                                          // nose
    -42, -32, -31, -30, -31, -33, -30, -31, -32, -42, -33, -31,                           // eyes
    -33, -24, -19, -17, -19, -24, -33, -26, -22, -21, -22, -26,                           // mouth
    -31, -21, -19, -21, -31, -21, -20, -21};
// Fixes the portrait's scale: millimetresPerPixel_ is this divided by the eye-centre distance in
// pixels, so eyes 126 px apart give 0.5 mm per pixel.
constexpr double kEyeDistanceMillimetres = 63;
// The nose stands out of the face from this depth (its root and the cheeks beside it).
constexpr double kNoseBase = -24;
// The head turns about a point this far behind the nose tip; the camera is this far in front.
constexpr double kHeadPivot = -90;
// In millimetres from the unturned nose tip. Draw's focal length is pose.scale times this over
// millimetresPerPixel_, so a point at this distance maps one portrait pixel to pose.scale frame
// pixels.
constexpr double kCameraDistance = 600;
// Where the head meets the background, behind the nose tip.
constexpr double kHeadOutline = -105;
// The print is bent round a cylinder of this radius.
constexpr double kBendRadius = 80;
// Spacing of the print's grid of vertices, in portrait pixels.
constexpr int kPrintGrid = 12;
// The background is shown at this size, whatever the head does.
constexpr double kBackgroundScale = 1.2;
constexpr double kDegree = std::numbers::pi / 180;

double Length(const QPointF& p) {
    return std::hypot(p.x(), p.y());
}

// Catmull-Rom through the points, `steps` samples between each pair.
std::vector<QPointF> Smooth(const std::vector<QPointF>& p, int steps) {
    std::vector<QPointF> out;
    const auto point = [&](int i) {
        return p[static_cast<std::size_t>(std::clamp(i, 0, static_cast<int>(p.size()) - 1))];
    };
    for (int i = 0; i + 1 < static_cast<int>(p.size()); ++i) {
        const QPointF a = point(i - 1), b = point(i), c = point(i + 1), d = point(i + 2);
        for (int k = 0; k < steps; ++k) {
            const double t = static_cast<double>(k) / steps, t2 = t * t, t3 = t2 * t;
            out.push_back(0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t2 +
                                 (3 * b - a - 3 * c + d) * t3));
        }
    }
    out.push_back(p.back());
    return out;
}

// One eye's lid painted down by `closed` (1 shut): a band of the colour of the skin above the
// eye, darker towards its edge, from just above the upper lid down to its edge, and a dark
// lash line along the edge.
void PaintLid(QImage& picture, const FSDK_Features& f, int first, double closed) {
    const QPointF a = FeatureAt(f, first), b = FeatureAt(f, first + landmark::kEyeOtherCorner);
    const double width = Length(b - a);
    // Coinciding corners give zero width and nothing to paint; returning here also keeps the
    // division that makes `down` finite.
    if (width <= 0) {
        return;
    }
    // Unit normal of the corner-to-corner line. With a left of b it points down the picture, since
    // y grows downward. Both curves have the same sample count, so upper[i] and lower[i] pair up.
    const QPointF down = QPointF(-(b - a).y(), (b - a).x()) / width;
    const std::vector<QPointF> upper =
        Smooth({a, FeatureAt(f, first + 1), FeatureAt(f, first + 2), b}, 6);
    const std::vector<QPointF> lower =
        Smooth({a, FeatureAt(f, first + 5), FeatureAt(f, first + 4), b}, 6);
    // The lid's colour: the skin just above the eye, by the median, as lashes, brows and the
    // frames of glasses are darker.
    std::vector<int> channels[3];
    // Samples only the middle half of the upper lid, at three heights 8 to 16% of the eye's width
    // above it. Points off the picture are skipped.
    for (std::size_t i = upper.size() / 4; i <= 3 * upper.size() / 4; ++i) {
        for (const double t : {0.08, 0.12, 0.16}) {
            const QPointF p = upper[i] - t * width * down;
            const int x = static_cast<int>(p.x()), y = static_cast<int>(p.y());
            if (picture.valid(x, y)) {
                const QColor c = picture.pixelColor(x, y);
                channels[0].push_back(c.red());
                channels[1].push_back(c.green());
                channels[2].push_back(c.blue());
            }
        }
    }
    // No sample fell inside the picture, so there is no colour to paint with and the eye stays
    // open.
    if (channels[0].empty()) {
        return;
    }
    int median[3];
    for (int c = 0; c < 3; ++c) {
        std::vector<int>& v = channels[c];
        // nth_element puts the middle value in place without a full sort. With an even count this
        // takes the upper of the two middle values.
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        median[c] = v[v.size() / 2];
    }
    const QColor skin(median[0], median[1], median[2]);
    QPainterPath lid;
    std::vector<QPointF> edge;
    // The lid's top runs 12% of the width above the upper lid. Its edge moves, sample by sample,
    // from the upper lid at closed 0 to 4% of the width below the lower lid at closed 1. At 0.5 it
    // lies halfway between.
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const QPointF top = upper[i] - 0.12 * width * down;
        i == 0 ? lid.moveTo(top) : lid.lineTo(top);
        const QPointF bottom = lower[i] + 0.04 * width * down;
        edge.push_back(upper[i] + closed * (bottom - upper[i]));
    }
    // Walking the edge backwards closes one polygon: along the top from a to b, then back along
    // the edge from b to a.
    for (auto e = edge.rbegin(); e != edge.rend(); ++e) {
        lid.lineTo(*e);
    }
    lid.closeSubpath();
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF middle = (a + b) / 2;
    // The shade runs from the lid's top down to 30% of the width below the corners' midpoint,
    // scaled by closed, so a half-shut lid darkens over a shorter span.
    QLinearGradient shade(middle - 0.12 * width * down, middle + closed * 0.3 * width * down);
    shade.setColorAt(0, skin);
    shade.setColorAt(1, skin.darker(125));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawPath(lid);
    // The lash line scales with the eye but is never thinner than 1.5 px; an eye 30 px wide gets a
    // 3 px line.
    painter.setPen(QPen(QColor(35, 25, 22, 230), std::max(1.5, width / 10), Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(edge.data(), static_cast<int>(edge.size()));
}

// Always returns an RGB888 copy. A closed value above 1 is treated as 1, and one at or below 0
// leaves the eyes as in the portrait.
QImage WithLids(const Portrait& portrait, double closed) {
    QImage picture = portrait.picture.convertToFormat(QImage::Format_RGB888);
    if (closed > 0) {
        PaintLid(picture, portrait.features, landmark::kLeftEye, std::min(closed, 1.0));
        PaintLid(picture, portrait.features, landmark::kRightEye, std::min(closed, 1.0));
    }
    return picture;
}

// A sigma of 0 or less returns the frame untouched. Otherwise the blur runs in place on a cv::Mat
// that wraps the converted image's own pixel buffer, with its stride, so nothing needs copying
// back.
QImage Defocused(const QImage& frame, double sigma) {
    if (sigma <= 0) {
        return frame;
    }
    QImage out = frame.convertToFormat(QImage::Format_RGB888);
    cv::Mat view(out.height(), out.width(), CV_8UC3, out.bits(),
                 static_cast<std::size_t>(out.bytesPerLine()));
    cv::GaussianBlur(view, view, cv::Size(0, 0), sigma);
    return out;
}

}  // namespace

MeshHead::MeshHead(Portrait portrait, MeshSurface surface, MeshEyes eyes, MeshCamera camera,
                   std::optional<PrintBend> bend)
    : portrait_(std::move(portrait)), surface_(surface), eyes_(eyes), camera_(camera) {
    const FSDK_Features& f = portrait_.features;
    const QPointF eyeLine =
        FeatureAt(f, kRightEyeCentreFeature) - FeatureAt(f, kLeftEyeCentreFeature);
    // Clamped to 1 px so that coinciding eye centres cannot divide by zero. Every depth below is
    // in millimetres, so the scale must come first.
    const double eyeDistance = std::max(1.0, Length(eyeLine));
    millimetresPerPixel_ = kEyeDistanceMillimetres / eyeDistance;
    const double width = portrait_.picture.width(), height = portrait_.picture.height();
    if (surface_ != MeshSurface::Head) {
        // A print: a grid over the whole picture, bent or flat.
        const QPointF axis(
            (FeatureAt(f, landmark::kJawFirst).x() + FeatureAt(f, landmark::kJawLast).x()) / 2,
            FeatureAt(f, landmark::kNoseTip).y());
        // With a bend, the radius is radiusFaceWidths times the jaw's end-to-end span in
        // millimetres; 1.5 widths of a 280 px jaw at 0.5 mm/px give 210 mm. Without a bend it is
        // kBendRadius.
        const double radius =
            bend
                ? bend->radiusFaceWidths *
                      Length(FeatureAt(f, landmark::kJawLast) - FeatureAt(f, landmark::kJawFirst)) *
                      millimetresPerPixel_
                : kBendRadius;
        // An angle of 0 gives across = (1,0), so depth varies with horizontal distance from the
        // axis, which means the bend axis is vertical.
        const double angle = bend ? bend->axisDegrees * kDegree : 0;
        const QPointF across(std::cos(angle), std::sin(angle));
        const bool bent = surface_ != MeshSurface::FlatPrint;
        // A mask turns about the head's pivot, since it rides on its wearer. A bent print turns
        // about its cylinder's axis at -radius, and a flat print about its own plane.
        pivot_ = surface_ == MeshSurface::EyeHoleMask ? kHeadPivot : bent ? -radius : 0;
        // ceil gives enough cells to cover the picture, and the last vertices are clamped to its
        // edge. A 100 px wide picture therefore has 9 columns, with vertices at 0, 12, …, 96 and
        // 100.
        const int columns = static_cast<int>(std::ceil(width / kPrintGrid));
        const int rows = static_cast<int>(std::ceil(height / kPrintGrid));
        for (int r = 0; r <= rows; ++r) {
            for (int c = 0; c <= columns; ++c) {
                Vertex v{std::min(width, c * 1.0 * kPrintGrid),
                         std::min(height, r * 1.0 * kPrintGrid), 0, false};
                if (bent) {
                    const QPointF off = QPointF(v.x, v.y) - axis;
                    const double d = std::abs(off.x() * across.x() + off.y() * across.y()) *
                                     millimetresPerPixel_;
                    // Height of the cylinder above its chord: 0 on the axis, falling to -radius at
                    // a distance of radius. For radius 80 and distance 48 the depth is 64-80 =
                    // -16. Points beyond the radius stay at -radius rather than taking the root of
                    // a negative.
                    v.depth = d < radius ? std::sqrt(radius * radius - d * d) - radius : -radius;
                }
                vertices_.push_back(v);
            }
        }
        // The wearer is a head built from the same portrait, eyes and camera. Frame draws it
        // before the mask.
        if (surface_ == MeshSurface::EyeHoleMask) {
            holes_ = EyeHolesOf(f);
            wearer_ =
                std::make_shared<const MeshHead>(portrait_, MeshSurface::Head, eyes_, camera_);
        }
        // Vertices are row-major with columns+1 per row. Cell (r,c) splits into two triangles that
        // share the diagonal from i+1 to i+columns+1.
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const int i = r * (columns + 1) + c;
                triangles_.push_back({i, i + 1, i + columns + 1});
                triangles_.push_back({i + 1, i + columns + 2, i + columns + 1});
            }
        }
        return;
    }
    pivot_ = kHeadPivot;
    for (int i = 0; i < landmark::kCount; ++i) {
        double depth = kLandmarkDepth[static_cast<std::size_t>(i)];
        // Nose landmarks are scaled about kNoseBase by noseStandOut. With 1.5 the tip at 0 moves
        // to -24+1.5*24 = 12 mm.
        if (i >= landmark::kNoseTop && i <= landmark::kNostrilsLast) {
            depth = kNoseBase + portrait_.noseStandOut * (depth - kNoseBase);
        }
        vertices_.push_back({FeatureAt(f, i).x(), FeatureAt(f, i).y(), depth, false});
    }
    // The forehead, sloping back above the brows, and the head's outline around it all.
    const QPointF up = QPointF(eyeLine.y(), -eyeLine.x()) / eyeDistance;
    std::vector<QPointF> outline;
    for (int i = landmark::kJawFirst; i <= landmark::kJawLast; ++i) {
        outline.push_back(FeatureAt(f, i));
    }
    for (int i = landmark::kBrowsLast; i >= landmark::kBrowsFirst; --i) {
        const QPointF brow = FeatureAt(f, i);
        const double depth = kLandmarkDepth[static_cast<std::size_t>(i)];
        const QPointF mid = brow + 0.45 * eyeDistance * up, top = brow + 0.95 * eyeDistance * up;
        vertices_.push_back({mid.x(), mid.y(), depth - 6, false});
        vertices_.push_back({top.x(), top.y(), depth - 20, false});
        outline.push_back(top);
    }
    // The outline's mean point. Each outline point is pushed 25% further out from it to form a
    // ring at kHeadOutline, and ring points within 2 px of the picture's edge are dropped.
    QPointF centre(0, 0);
    for (const QPointF& p : outline) {
        centre += p;
    }
    centre /= static_cast<double>(outline.size());
    for (const QPointF& p : outline) {
        const QPointF ring = centre + 1.25 * (p - centre);
        if (ring.x() > 2 && ring.y() > 2 && ring.x() < width - 2 && ring.y() < height - 2) {
            vertices_.push_back({ring.x(), ring.y(), kHeadOutline, false});
        }
    }
    // Eight points per side give 32 still vertices, each corner counted once. Draw places them by
    // kBackgroundScale alone, whatever the pose.
    for (int k = 0; k < 8; ++k) {
        const double t = k / 8.0;
        for (const QPointF& p : {QPointF(t * width, 0), QPointF(width, t * height),
                                 QPointF((1 - t) * width, height), QPointF(0, (1 - t) * height)}) {
            vertices_.push_back({p.x(), p.y(), kHeadOutline, true});
        }
    }
    // The subdivision's rectangle reaches a pixel beyond the picture on each side, so border
    // vertices at 0 and at the width lie inside it.
    cv::Subdiv2D subdivision(
        cv::Rect(-1, -1, static_cast<int>(width) + 3, static_cast<int>(height) + 3));
    // Points are keyed at 1/64 px. A vertex whose key is already taken is not inserted, and the
    // first vertex with that key owns the place.
    std::map<std::pair<long, long>, int> index;
    const auto key = [](double x, double y) {
        return std::pair{std::lround(x * 64), std::lround(y * 64)};
    };
    for (std::size_t i = 0; i < vertices_.size(); ++i) {
        const cv::Point2f p(static_cast<float>(vertices_[i].x), static_cast<float>(vertices_[i].y));
        if (index.emplace(key(p.x, p.y), static_cast<int>(i)).second) {
            subdivision.insert(p);
        }
    }
    std::vector<cv::Vec6f> found;
    // Each corner is looked up at the same rounding after the float conversion. A corner that
    // matches no inserted vertex drops the whole triangle.
    subdivision.getTriangleList(found);
    for (const cv::Vec6f& t : found) {
        std::array<int, 3> triangle{};
        bool known = true;
        for (int k = 0; k < 3; ++k) {
            const auto at = index.find(key(t[2 * k], t[2 * k + 1]));
            known = known && at != index.end();
            triangle[static_cast<std::size_t>(k)] = known ? at->second : 0;
        }
        if (known) {
            triangles_.push_back(triangle);
        }
    }
}

// At closed 0 or below this is the plain picture. Lids paints the lids part way down. CrossFaded
// blends the open picture with fully shut lids, weighted by closed (clamped to 1). Rims and
// shading go on afterwards, so lids never cover the glasses.
QImage MeshHead::Eyes(double closed) const {
    QImage picture = closed <= 0 ? portrait_.picture.convertToFormat(QImage::Format_RGB888)
                     : eyes_ == MeshEyes::Lids
                         ? WithLids(portrait_, closed)
                         : Blend(portrait_.picture, WithLids(portrait_, 1), std::min(closed, 1.0));
    if (portrait_.glassesRims) {
        DrawGlassesRims(picture, portrait_.features);
    }
    if (portrait_.litFromAbove) {
        ShadeFromAbove(picture, portrait_.features);
    }
    return picture;
}

// The wearer is drawn first and the mask over it. Each Draw keeps its own depth buffer, so the
// mask covers its wearer except where eye-hole pixels are skipped. Blur comes before noise, and
// JPEG compression is applied only when the quality is above 0.
QImage MeshHead::Frame(const LiveHeadPose& pose, unsigned noiseSeed) const {
    QImage frame(kFaceFrameWidth, kFaceFrameHeight, QImage::Format_RGB888);
    frame.fill(kFaceBackground);
    if (wearer_) {
        wearer_->Draw(frame, pose);
    }
    Draw(frame, pose);
    const QImage noisy =
        WithSensorNoise(Defocused(frame, camera_.blurSigma), noiseSeed, camera_.noiseSigma);
    return camera_.jpegQuality > 0 ? Compressed(noisy, camera_.jpegQuality) : noisy;
}

void MeshHead::Draw(QImage& frame, const LiveHeadPose& pose) const {
    // A mask is a print: its eyes never close.
    const QImage texture = Eyes(holes_.empty() ? pose.eyesClosed : 0);
    const FSDK_Features& f = portrait_.features;
    const QPointF pictureCentre(portrait_.picture.width() / 2.0, portrait_.picture.height() / 2.0);
    const QPointF faceCentre(
        (FeatureAt(f, landmark::kJawFirst).x() + FeatureAt(f, landmark::kJawLast).x()) / 2,
        FeatureAt(f, landmark::kNoseTip).y());
    const QPointF frameCentre(kFaceFrameWidth / 2.0, kFaceFrameHeight / 2.0);
    const double pivot = pivot_;
    // Frame pixels per millimetre at unit distance; at 600 mm a portrait pixel spans pose.scale
    // frame pixels.
    const double focal = pose.scale * kCameraDistance / millimetresPerPixel_;
    const double yaw = pose.yawDegrees * kDegree, pitch = pose.pitchDegrees * kDegree,
                 roll = pose.rollDegrees * kDegree;
    struct Seen {
        QPointF at;
        double distance;
    };
    std::vector<Seen> seen;
    for (const Vertex& v : vertices_) {
        const QPointF p(v.x, v.y);
        if (v.still) {
            // At 1e9 the still points lose every depth test, so triangles that reach the border
            // lie behind the face's own triangles.
            seen.push_back({frameCentre + kBackgroundScale * (p - pictureCentre), 1e9});
            continue;
        }
        // Turned about the pivot: yaw, then nod, then tilt in the picture's plane.
        double x = (v.x - faceCentre.x()) * millimetresPerPixel_;
        double y = (v.y - faceCentre.y()) * millimetresPerPixel_;
        // Millimetres about faceCentre, with z measured from the pivot so that the rotations turn
        // about it.
        double z = v.depth - pivot;
        const double x1 = x * std::cos(yaw) + z * std::sin(yaw);
        const double z1 = -x * std::sin(yaw) + z * std::cos(yaw);
        const double y1 = y * std::cos(pitch) - z1 * std::sin(pitch);
        z = y * std::sin(pitch) + z1 * std::cos(pitch);
        x = x1 * std::cos(roll) - y1 * std::sin(roll);
        y = x1 * std::sin(roll) + y1 * std::cos(roll);
        // The pivot is added back, so distance runs from the camera to the turned point: 600 mm at
        // an unturned nose tip.
        const double distance = kCameraDistance - (z + pivot);
        // faceCentre's offset from the picture centre is scaled but not projected, so the face
        // sits where it does in the portrait, moved by dx and dy.
        seen.push_back({frameCentre + QPointF(pose.dx, pose.dy) +
                            pose.scale * (faceCentre - pictureCentre) +
                            focal * QPointF(x, y) / distance,
                        distance});
    }
    // One distance per frame pixel, starting at the largest double, so the first triangle to cover
    // a pixel always takes it.
    std::vector<double> nearest(static_cast<std::size_t>(kFaceFrameWidth) * kFaceFrameHeight,
                                std::numeric_limits<double>::max());
    for (const auto& [i0, i1, i2] : triangles_) {
        const Seen& a = seen[static_cast<std::size_t>(i0)];
        const Seen& b = seen[static_cast<std::size_t>(i1)];
        const Seen& c = seen[static_cast<std::size_t>(i2)];
        // Twice the signed screen area. Degenerate triangles are skipped, and the sign cancels in
        // the weights, so either winding draws.
        const double area = (b.at.x() - a.at.x()) * (c.at.y() - a.at.y()) -
                            (c.at.x() - a.at.x()) * (b.at.y() - a.at.y());
        if (std::abs(area) < 1e-9) {
            continue;
        }
        const int left =
            std::max(0, static_cast<int>(std::floor(std::min({a.at.x(), b.at.x(), c.at.x()}))));
        const int right =
            std::min(kFaceFrameWidth - 1,
                     static_cast<int>(std::ceil(std::max({a.at.x(), b.at.x(), c.at.x()}))));
        const int top =
            std::max(0, static_cast<int>(std::floor(std::min({a.at.y(), b.at.y(), c.at.y()}))));
        const int bottom =
            std::min(kFaceFrameHeight - 1,
                     static_cast<int>(std::ceil(std::max({a.at.y(), b.at.y(), c.at.y()}))));
        const Vertex& va = vertices_[static_cast<std::size_t>(i0)];
        const Vertex& vb = vertices_[static_cast<std::size_t>(i1)];
        const Vertex& vc = vertices_[static_cast<std::size_t>(i2)];
        for (int y = top; y <= bottom; ++y) {
            uchar* line = frame.scanLine(y);
            for (int x = left; x <= right; ++x) {
                // Sampled at pixel centres. Weights down to -1e-6 count as inside, so shared edges
                // leave no gaps.
                const double px = x + 0.5, py = y + 0.5;
                const double wb = ((px - a.at.x()) * (c.at.y() - a.at.y()) -
                                   (c.at.x() - a.at.x()) * (py - a.at.y())) /
                                  area;
                const double wc = ((b.at.x() - a.at.x()) * (py - a.at.y()) -
                                   (px - a.at.x()) * (b.at.y() - a.at.y())) /
                                  area;
                const double wa = 1 - wb - wc;
                if (wa < -1e-6 || wb < -1e-6 || wc < -1e-6) {
                    continue;
                }
                const double distance = wa * a.distance + wb * b.distance + wc * c.distance;
                double& near = nearest[static_cast<std::size_t>(y) * kFaceFrameWidth +
                                       static_cast<std::size_t>(x)];
                if (distance >= near) {
                    continue;
                }
                // The same weights carry the pixel back to portrait coordinates, an affine map for
                // each triangle.
                const QPointF source(wa * va.x + wb * vb.x + wc * vc.x,
                                     wa * va.y + wb * vb.y + wc * vc.y);
                // Eye-hole pixels are skipped before the depth is written, so they neither paint
                // nor block what the wearer left there.
                if (InAnEyeHole(holes_, source)) {
                    continue;
                }
                near = distance;
                // The texture is sampled at source into the pixel's three RGB888 bytes.
                SampleBilinear(texture, source, line + 3 * x);
            }
        }
    }
}

}  // namespace mirun::test
