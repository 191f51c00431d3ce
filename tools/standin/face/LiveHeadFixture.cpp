/*
 * Renders synthetic camera frames of a portrait turning in depth, and of photo attacks built from
 * the same portrait. HeadModel gives every portrait point a depth (head cap with a nose bump, a
 * cylinder, or a bent print), and Turned inverts that depth's parallax for each output pixel and
 * samples the portrait there. Pose functions turn a frame number into a LiveHeadPose or FacePose,
 * including how shut the eyes are from blink tables. LiveHeadFrame, EyeHoleMaskFrame and
 * PhotoAttackFrame chain eye closing, turning, sensor noise and optional JPEG compression.
 */
#include "tools/standin/face/LiveHeadFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include "capture/face/library/FaceSDKLandmarks.h"
#include "capture/face/library/FaceSDKTypes.h"
#include "tools/standin/face/FaceFixtures.h"

namespace mirun::test {
namespace landmark = facesdk::landmark;
namespace {

constexpr double kDegree = std::numbers::pi / 180;

// How shut the eyes are in each frame of a blink, from the first closing frame on.
constexpr double kBlink[] = {0.5, 1, 1, 1, 1, 1, 1, 1, 0.6, 0.3};
// Frames within each kLiveHeadFrames round where kBlink begins; frame 30 (the face-on frame) falls
// at index 3, in the shut spell.
constexpr int kBlinkStarts[] = {27, 72};

template <typename Blink, typename Starts>
double BlinkAt(const Blink& blink, const Starts& starts, int frame) {
    // Wraps any frame, negative ones too, into 0..kLiveHeadFrames-1: frame -1 gives 89, frame 117
    // gives 27.
    const int inRound = ((frame % kLiveHeadFrames) + kLiveHeadFrames) % kLiveHeadFrames;
    // The first start whose table covers the frame wins; frames covered by none are open (0).
    for (const int start : starts) {
        const int at = inRound - start;
        if (at >= 0 && at < static_cast<int>(std::size(blink))) {
            return blink[static_cast<std::size_t>(at)];
        }
    }
    return 0;
}

// Default blink: 0.5 at frame 27, shut (1) at 28-34, then 0.6 and 0.3 at 35-36, and the same from
// 72.
double BlinkAt(int frame) {
    return BlinkAt(kBlink, kBlinkStarts, frame);
}

// Shut for `shut` frames of every `period`, cross-faded over `fade` frames each way.
double FadedShut(int frame, int period, int fade, int shut) {
    // Closing starts 10 frames into each period. With period 30, fade 3, shut 4: frames 10-12 give
    // 0.25, 0.5, 0.75, frames 13-16 give 1, frames 17-19 give 0.75, 0.5, 0.25, the rest 0.
    const int at = frame % period;
    const double closing = static_cast<double>(at - 10 + 1) / (fade + 1);
    const double opening = static_cast<double>(10 + fade + shut + fade - at) / (fade + 1);
    return std::clamp(std::min(closing, opening), 0.0, 1.0);
}

// Depth of the portrait's points in a head model, in portrait pixels towards the camera: an
// ellipsoid cap over the face (hair and forehead included) and the nose standing out of it.
// Points off the head have no depth and stay where they are.
// What the portrait is on: the head, a print bent round a vertical axis (the older, elliptic
// bend), or a print bent as a PrintBend says.
enum class Surface { Head, Cylinder, Bent };

// Turns a portrait point into a depth from its landmarks, and moves points by that depth for a
// given yaw and pitch; all sizes are in portrait pixels.
class HeadModel {
public:
    explicit HeadModel(const FSDK_Features& f, const PrintBend& bend = {}, double noseShare = 1) {
        const auto at = [&](int i) { return FeatureAt(f, i); };
        // Face width from jaw end to jaw end; the head's width, depth and the bend radius scale
        // with it.
        const double jaw = at(landmark::kJawLast).x() - at(landmark::kJawFirst).x();
        const double browToChin = at(landmark::kChin).y() - at(landmark::kNoseTop).y();
        // The head's top is put 1.7 nose-top-to-chin spans above the chin, to take in forehead and
        // hair.
        const double top = at(landmark::kChin).y() - 1.7 * browToChin;
        centre_ = QPointF((at(landmark::kJawFirst).x() + at(landmark::kJawLast).x()) / 2,
                          (top + at(landmark::kChin).y()) / 2);
        // With a 200 px jaw: half width 120, depth 108 at the centre, and a default bend radius of
        // 0.8 * 200 = 160.
        halfWidth_ = 0.6 * jaw;
        halfHeight_ = 0.55 * (at(landmark::kChin).y() - top);
        depth_ = 0.9 * halfWidth_;
        const double eyes =
            std::hypot(at(kRightEyeCentreFeature).x() - at(kLeftEyeCentreFeature).x(),
                       at(kRightEyeCentreFeature).y() - at(kLeftEyeCentreFeature).y());
        // The nose centre is the midpoint of the nose-tip landmark and the one before it.
        nose_ = (at(landmark::kNoseTip) + at(landmark::kNoseTip - 1)) / 2;
        // The nose's height and footprint scale with the distance between eye centres; noseShare
        // scales only its height.
        noseHeight_ = 0.45 * eyes * noseShare;
        noseWide_ = 0.22 * eyes;
        noseLong_ = 0.4 * eyes;
        const double across = bend.axisDegrees * kDegree;
        // Unit vector across the bend axis: axis 0 gives (1, 0), so depth depends on x alone; 90
        // gives (0, 1), so on y alone.
        bendAcross_ = QPointF(std::cos(across), std::sin(across));
        bendRadius_ = bend.radiusFaceWidths * jaw;
        bendAxis_ = QPointF(centre_.x(), nose_.y());
    }

    // A print bent round an axis through the middle of the face: depth by the distance across
    // the axis alone.
    double BentDepth(const QPointF& p) const {
        const QPointF off = p - bendAxis_;
        const double across = off.x() * bendAcross_.x() + off.y() * bendAcross_.y();
        // A circle of the bend's radius: 160 at the axis, sqrt(160^2 - 96^2) = 128 at 96 px
        // across, and 0 from the radius outward. The constant offset at the axis shifts the whole
        // print alike; only differences in depth distort it.
        return std::sqrt(std::max(0.0, bendRadius_ * bendRadius_ - across * across));
    }

    // A print bent around a vertical axis through the face: depth by the column alone.
    double CylinderDepth(const QPointF& p) const {
        // The cylinder spans 1.2 half widths either side of the centre; points beyond are clamped
        // to the rim and get depth 0.
        const double u = std::clamp((p.x() - centre_.x()) / (1.2 * halfWidth_), -1.0, 1.0);
        return depth_ * std::sqrt(1 - u * u);
    }

    // Paraboloid cap 1 - u^2 - v^2 over the head ellipse, cut at 0 outside it, plus a Gaussian
    // nose bump; at the face centre the cap gives the full depth_.
    double Depth(const QPointF& p) const {
        const double u = (p.x() - centre_.x()) / halfWidth_;
        const double v = (p.y() - centre_.y()) / halfHeight_;
        const double cap = std::max(0.0, 1 - u * u - v * v);
        const double nx = (p.x() - nose_.x()) / noseWide_;
        const double ny = (p.y() - nose_.y()) / noseLong_;
        const double nose = nx * nx + ny * ny;
        // Beyond a squared normalised nose distance of 30 the bump (below exp(-15) of its height)
        // is dropped.
        return depth_ * cap + (nose < 30 ? noseHeight_ * std::exp(-nose / 2) : 0);
    }

    // Where a point of the portrait goes when the head turns (orthographic view).
    QPointF Moved(const QPointF& p, double yaw, double pitch, Surface surface) const {
        const double z = surface == Surface::Cylinder ? CylinderDepth(p)
                         : surface == Surface::Bent   ? BentDepth(p)
                                                      : Depth(p);
        // Orthographic shift: at 18 degrees of yaw a point 108 deep moves 108 * 0.309 = 33 px
        // along x; positive pitch moves deeper points up.
        return p + QPointF(z * std::sin(yaw), -z * std::sin(pitch));
    }

    // The portrait point that lands on q: the displacement is small and smooth, so a few
    // rounds of stepping back by it converge.
    QPointF Source(const QPointF& q, double yaw, double pitch, Surface surface) const {
        QPointF p = q;
        for (int i = 0; i < 4; ++i) {
            // Fixed-point step p = q - d(p): each round corrects p by the displacement found at
            // the previous guess, starting from q itself.
            p = q - (Moved(p, yaw, pitch, surface) - p);
        }
        return p;
    }

private:
    QPointF centre_;
    double halfWidth_ = 1;
    double halfHeight_ = 1;
    double depth_ = 0;
    QPointF nose_;
    double noseHeight_ = 0;
    double noseWide_ = 1;
    double noseLong_ = 1;
    QPointF bendAcross_{1, 0};
    double bendRadius_ = 1;
    QPointF bendAxis_;
};

// The portrait turned as a surface with the head's depth (or a cylinder's) turns, without
// camera noise.
// Where the portrait has eye holes, `behind` shows through them.
QImage Turned(const QImage& picture, const FSDK_Features& features, const LiveHeadPose& pose,
              Surface surface, const PrintBend& bend = {}, const QImage* behind = nullptr,
              double noseShare = 1) {
    // Depth, eye holes and placement all work in portrait coordinates; back maps frame pixels into
    // them.
    const HeadModel head(features, bend, noseShare);
    const std::vector<EyeHole> holes = EyeHolesOf(features);
    const QTransform placement =
        FacePlacement(picture, pose.scale, pose.dx, pose.dy, 0, pose.rollDegrees);
    const QTransform back = placement.inverted();
    QImage frame(kFaceFrameWidth, kFaceFrameHeight, QImage::Format_RGB888);
    frame.fill(kFaceBackground);
    // Only pixels inside the placed portrait's bounds, padded by 4 px and clipped to the frame,
    // are computed; the rest keep the background fill.
    const QRect reach = placement.mapRect(QRectF(picture.rect()))
                            .toAlignedRect()
                            .adjusted(-4, -4, 4, 4)
                            .intersected(frame.rect());
    const double yaw = pose.yawDegrees * kDegree, pitch = pose.pitchDegrees * kDegree;
    for (int y = reach.top(); y <= reach.bottom(); ++y) {
        uchar* line = frame.scanLine(y);
        for (int x = reach.left(); x <= reach.right(); ++x) {
            // Samples at the pixel centre, then walks back through the head's parallax to the
            // portrait point seen there.
            const QPointF q = back.map(QPointF(x + 0.5, y + 0.5));
            const QPointF p = head.Source(q, yaw, pitch, surface);
            // Eye holes are tested in portrait coordinates; inside one, the 3 RGB bytes of the
            // same frame pixel are copied from `behind`.
            if (behind != nullptr && InAnEyeHole(holes, p)) {
                std::copy_n(behind->constScanLine(y) + 3 * x, 3, line + 3 * x);
            } else {
                SampleBilinear(picture, p, line + 3 * x);
            }
        }
    }
    return frame;
}

QImage NoisyPhoto(const FacePose& pose, int frame) {
    // Noise seed is the frame plus 1000, not the bare frame number that LiveHeadFrame(int) uses.
    return WithSensorNoise(FaceFrame(pose), static_cast<unsigned>(frame) + 1000);
}

// A photo moved, turned in and out of the picture's plane and scaled.
FacePose RigidPose(int frame) {
    // One cycle every 60 frames: drift of 40 and 15 px, roll of 8, turn of 0.8, and a scale of 1.2
    // varying 6 % over 120 frames.
    const double t = 2 * std::numbers::pi * frame / 60;
    FacePose pose;
    pose.scale = 1.2 * (1 + 0.06 * std::sin(t / 2));
    pose.dx = 40 * std::sin(t);
    pose.dy = 15 * std::sin(t + 1);
    pose.turn = 0.8 * std::sin(t / 2 + 2);
    pose.roll = 8 * std::sin(t + 3);
    return pose;
}

// A hand holding a photo never holds it quite still.
FacePose HeldPhoto(int frame) {
    FacePose pose;
    // Sways of 4 px over 40 frames and 3 px over 55; every other field keeps its FacePose default.
    pose.dx = 4 * std::sin(2 * std::numbers::pi * frame / 40);
    pose.dy = 3 * std::sin(2 * std::numbers::pi * frame / 55 + 1);
    return pose;
}

}  // namespace

LiveHeadPose LiveHeadPoseAt(int frame) {
    LiveHeadScript script;
    // The default script keeps its other defaults: the packaged portrait, 18 degrees of yaw, 3 of
    // pitch.
    script.blink.assign(std::begin(kBlink), std::end(kBlink));
    script.blinkStarts.assign(std::begin(kBlinkStarts), std::end(kBlinkStarts));
    return LiveHeadPoseAt(script, frame);
}

LiveHeadPose LiveHeadPoseAt(const LiveHeadScript& script, int frame) {
    // The head passes through facing the camera at frames 30 and 75, in the middle of the
    // default blinks.
    const double t = 2 * std::numbers::pi * (frame - 30) / kLiveHeadFrames;
    LiveHeadPose pose;
    pose.yawDegrees = script.yawDegrees * std::sin(t);
    // Pitch runs at twice the yaw's rate, one nod every 45 frames; yaw peaks near frame 52.
    pose.pitchDegrees = script.pitchDegrees * std::sin(2 * t);
    pose.dx = 20 * std::sin(t + 2);
    pose.dy = 8 * std::sin(t + 1);
    // Scale and roll keep their LiveHeadPose defaults (1.2 and 0).
    pose.eyesClosed = BlinkAt(script.blink, script.blinkStarts, frame);
    return pose;
}

LiveHeadPose NaturalPoseAt(const NaturalPace& pace, int frame) {
    const double turn = 2 * std::numbers::pi;
    LiveHeadPose pose;
    pose.yawDegrees =
        pace.lookYawDegrees +
        pace.swayDegrees * std::sin(turn * (frame / pace.swayFrames + pace.startPhase));
    pose.pitchDegrees =
        pace.lookPitchDegrees + pace.nodDegrees * std::sin(turn * frame / pace.nodFrames + 0.7);
    pose.rollDegrees = pace.rollDegrees * std::sin(turn * frame / pace.rollFrames + 2);
    pose.dx = pace.driftPixels * std::sin(turn * frame / (1.7 * pace.swayFrames) + 1);
    pose.dy = 0.5 * pace.driftPixels * std::sin(turn * frame / (1.3 * pace.nodFrames));
    // Grows linearly from scale at frame 0 to scale * (1 + closer) at frame frames - 1, e.g. 1.15
    // to 1.265; max(1, ...) keeps one-frame paces from dividing by zero.
    pose.scale = pace.scale * (1 + pace.closer * frame / std::max(1, pace.frames - 1));
    // Blinks are not wrapped into rounds; where two overlap the later in the list wins, and frames
    // outside every blink stay open.
    for (const NaturalPace::Blink& blink : pace.blinks) {
        const int at = frame - blink.start;
        if (at >= 0 && at < static_cast<int>(blink.shut.size())) {
            pose.eyesClosed = blink.shut[static_cast<std::size_t>(at)];
        }
    }
    return pose;
}

NaturalPace NaturalHeadMotion() {
    NaturalPace pace;
    // Blinks of 10, 12 and 15 frames starting at 20, 58 and 95.
    pace.blinks = {{20, {0.5, 1, 1, 1, 1, 1, 0.8, 0.6, 0.4, 0.2}},
                   {58, {0.4, 0.9, 1, 1, 1, 1, 1, 0.8, 0.6, 0.45, 0.3, 0.15}},
                   {95, {0.5, 0.9, 1, 1, 1, 1, 1, 1, 1, 1, 0.8, 0.6, 0.45, 0.3, 0.15}}};
    return pace;
}

NaturalPace OtherNaturalHeadMotion(double swayFrames) {
    NaturalPace pace;
    pace.swayFrames = swayFrames;
    pace.nodDegrees = 3;
    pace.nodFrames = 80;
    pace.rollDegrees = 1.5;
    pace.startPhase = 0.5;
    // Blinks of 4, 7 and 12 frames starting at 12, 50 and 88, each with a shorter fully shut
    // spell.
    pace.blinks = {{12, {0.4, 1, 0.9, 0.3}},
                   {50, {0.3, 0.7, 1, 1, 0.8, 0.5, 0.2}},
                   {88, {0.2, 0.5, 0.9, 1, 1, 1, 1, 0.9, 0.7, 0.5, 0.3, 0.1}}};
    return pace;
}

QImage LiveHeadFrame(const Portrait& portrait, const LiveHeadPose& pose, unsigned noiseSeed,
                     int jpegQuality) {
    // Eyes are closed on the flat portrait before turning, so the lids move with the face;
    // noseStandOut scales the nose bump.
    const QImage frame = WithSensorNoise(
        Turned(PortraitWithEyesClosedBy(portrait, pose.eyesClosed), portrait.features, pose,
               Surface::Head, {}, nullptr, portrait.noseStandOut),
        noiseSeed);
    // Quality 0 or below skips compression.
    return jpegQuality > 0 ? Compressed(frame, jpegQuality) : frame;
}

QImage LiveHeadFrame(const LiveHeadScript& script, int frame) {
    return LiveHeadFrame(script.portrait, LiveHeadPoseAt(script, frame),
                         static_cast<unsigned>(frame), script.jpegQuality);
}

QImage LiveHeadFrame(const LiveHeadPose& pose, unsigned noiseSeed) {
    return LiveHeadFrame(PackagedPortrait(), pose, noiseSeed);
}

QImage LiveHeadFrame(int frame) {
    return LiveHeadFrame(LiveHeadPoseAt(frame), static_cast<unsigned>(frame));
}

std::filesystem::path WriteLiveHeadFrames(const std::filesystem::path& folder, int frameCount) {
    // Frame i is LiveHeadFrame(i), so frames past kLiveHeadFrames repeat the pose cycle with fresh
    // noise seeds.
    return WriteFrames(folder, frameCount, [](int i) { return LiveHeadFrame(i); });
}

std::string PrintBendName(const PrintBend& bend) {
    char name[96];
    // Folds the angle into -90..90: 180 gives 0 (vertical), 270 gives -90 (horizontal), 135 gives
    // -45 (slanted -45 degrees).
    const double axis = std::remainder(bend.axisDegrees, 180);
    if (axis == 0) {
        std::snprintf(name, sizeof name, "a vertical axis");
    } else if (std::abs(axis) == 90) {
        std::snprintf(name, sizeof name, "a horizontal axis");
    } else {
        std::snprintf(name, sizeof name, "an axis slanted %.0f degrees", axis);
    }
    std::string text = name;
    std::snprintf(name, sizeof name, ", radius %.1f face widths", bend.radiusFaceWidths);
    return text + name;
}

QImage EyeHoleMaskFrame(const Portrait& portrait, const PrintBend& bend, const NaturalPace& pace,
                        int frame) {
    const LiveHeadPose pose = NaturalPoseAt(pace, frame);
    // The wearer blinks as the pace says, while the print is turned with the same pose and shows
    // the wearer's pixels wherever a point of it falls in an eye hole.
    const QImage wearer = Turned(PortraitWithEyesClosedBy(portrait, pose.eyesClosed),
                                 portrait.features, pose, Surface::Head);
    // The print keeps its eyes open; only the wearer's eyes blink.
    const QImage mask = Turned(PortraitWithEyesClosedBy(portrait, 0), portrait.features, pose,
                               Surface::Bent, bend, &wearer);
    // Noise seeded with frame + 1000, then JPEG quality 80.
    return Compressed(WithSensorNoise(mask, static_cast<unsigned>(frame) + 1000), 80);
}

std::string PhotoAttackName(PhotoAttack attack, double tiltDegrees) {
    switch (attack) {
        case PhotoAttack::StillPhoto:
            return "still photo";
        case PhotoAttack::RigidlyMovedPhoto:
            return "photo moved, turned and scaled";
        case PhotoAttack::TiltedPhoto: {
            char name[48];
            std::snprintf(name, sizeof name, "photo tilted %.0f degrees", tiltDegrees);
            return name;
        }
        case PhotoAttack::SwappedPhotos:
            return "eyes-open and eyes-shut photos swapped";
        case PhotoAttack::LiveHeadOneFrameShut:
            return "live head, blink as one shut frame";
        case PhotoAttack::LiveHeadAbruptBlink:
            return "live head, blink shut and opened at once";
        case PhotoAttack::LiveHeadCrossFadedBlink:
            return "live head, blink cross-faded";
        case PhotoAttack::CrossFadedPhotos:
            return "eyes-open and eyes-shut photos cross-faded";
        case PhotoAttack::CurvedPrint:
            return "print bent around a vertical axis, turned";
        case PhotoAttack::CurvedCrossFadedPrint:
            return "bent print, turned, eyes cross-faded";
        case PhotoAttack::EyeHolePrint:
            return "photo with eye holes, live eyes behind";
    }
    // Reached only for values outside the enumerators.
    return "?";
}

QImage PhotoAttackFrame(PhotoAttack attack, int frame, double tiltDegrees) {
    switch (attack) {
        case PhotoAttack::StillPhoto:
            return NoisyPhoto({}, frame);
        case PhotoAttack::RigidlyMovedPhoto:
            return NoisyPhoto(RigidPose(frame), frame);
        case PhotoAttack::TiltedPhoto: {
            FacePose pose = HeldPhoto(frame);
            pose.roll = tiltDegrees;
            return NoisyPhoto(pose, frame);
        }
        case PhotoAttack::SwappedPhotos: {
            // Open for twelve frames, shut for eight, moved a little in the hand throughout.
            FacePose pose = HeldPhoto(frame);
            // Frames 12-19 of every 20 are shut.
            pose.eyesClosed = frame % 20 >= 12;
            return NoisyPhoto(pose, frame);
        }
        case PhotoAttack::LiveHeadOneFrameShut:
        case PhotoAttack::LiveHeadAbruptBlink: {
            LiveHeadPose pose = LiveHeadPoseAt(frame);
            const bool oneFrame = attack == PhotoAttack::LiveHeadOneFrameShut;
            // Only the frame with two shut frames either side and a not-fully-shut frame three
            // back: frame 30 (28-32 shut, 27 at 0.5) and 75, the face-on frames.
            const bool middle = BlinkAt(frame) == 1 && BlinkAt(frame - 1) == 1 &&
                                BlinkAt(frame - 2) == 1 && BlinkAt(frame + 1) == 1 &&
                                BlinkAt(frame + 2) == 1 && BlinkAt(frame - 3) < 1;
            // Abrupt mode rounds each frame to fully shut or open: 28-34 shut, the partial frames
            // 27, 35 and 36 open.
            pose.eyesClosed = (oneFrame ? middle : pose.eyesClosed == 1) ? 1 : 0;
            return LiveHeadFrame(pose, static_cast<unsigned>(frame));
        }
        case PhotoAttack::LiveHeadCrossFadedBlink: {
            // The head turns as a head; its eyes are blended, not closed by a lid.
            const LiveHeadPose pose = LiveHeadPoseAt(frame);
            // Blends two flat portraits by how shut the eyes are, instead of drawing lids on one.
            const QImage eyes =
                Blend(FacePortrait(), FacePortraitWithEyesClosed(), pose.eyesClosed);
            return WithSensorNoise(Turned(eyes, FacePortraitFeatures(), pose, Surface::Head),
                                   static_cast<unsigned>(frame));
        }
        case PhotoAttack::CrossFadedPhotos: {
            // Moved as the rigid photo; shut over three frames, shut for four, open over three.
            const FacePose pose = RigidPose(frame);
            // Closing at frames 10-12 of each 30, shut at 13-16, opening at 17-19.
            const double shut = FadedShut(frame, 30, 3, 4);
            // Open frames skip the blend and render a single photo.
            if (shut <= 0) {
                return NoisyPhoto(pose, frame);
            }
            FacePose closed = pose;
            closed.eyesClosed = true;
            return WithSensorNoise(Blend(FaceFrame(pose), FaceFrame(closed), shut),
                                   static_cast<unsigned>(frame) + 1000);
        }
        case PhotoAttack::CurvedPrint:
        case PhotoAttack::CurvedCrossFadedPrint: {
            LiveHeadPose pose = LiveHeadPoseAt(frame);
            // Yaw is replaced by a 30 degree swing, zero at frame 0, and pitch by none; drift
            // comes from the live head pose.
            pose.yawDegrees = 30 * std::sin(2 * std::numbers::pi * frame / kLiveHeadFrames);
            pose.pitchDegrees = 0;
            const double shut =
                attack == PhotoAttack::CurvedCrossFadedPrint ? FadedShut(frame, 30, 2, 4) : 0;
            const QImage open = FacePortrait();
            const QImage picture =
                shut > 0 ? Blend(open, FacePortraitWithEyesClosed(), shut) : open;
            return WithSensorNoise(Turned(picture, FacePortraitFeatures(), pose, Surface::Cylinder),
                                   static_cast<unsigned>(frame) + 1000);
        }
        case PhotoAttack::EyeHolePrint: {
            // The head behind turns a little and blinks; the photo in front is held in the
            // hand, its eye holes over the head's eyes.
            LiveHeadScript behind;
            behind.yawDegrees = 5;
            behind.pitchDegrees = 2;
            behind.blink = {0.6, 1, 1, 0.7, 0.4};
            // Five-frame blinks at 20, 50 and 80 of each 90-frame round.
            behind.blinkStarts = {20, 50, 80};
            const LiveHeadPose pose = LiveHeadPoseAt(behind, frame);
            const QImage live = Turned(FacePortraitWithEyesClosedBy(pose.eyesClosed),
                                       FacePortraitFeatures(), pose, Surface::Head);
            FacePose held = HeldPhoto(frame);
            // The held print takes on the live head's drift, so its holes follow the eyes behind.
            held.dx += pose.dx;
            held.dy += pose.dy;
            QImage print = FaceFrame(held);
            // Placement matches FaceFrame's pose, without roll, so the holes land on the printed
            // eyes.
            const QTransform placement =
                FacePlacement(FacePortrait(), held.scale, held.dx, held.dy, 0);
            QPainter painter(&print);
            painter.setRenderHint(QPainter::Antialiasing);
            for (const EyeHole& h : EyeHolesOf(FacePortraitFeatures(), placement)) {
                QPainterPath hole;
                hole.addEllipse(h.centre, h.halfWidth, h.halfHeight);
                // Each clip replaces the previous one, so the live frame is drawn through one hole
                // at a time.
                painter.setClipPath(hole);
                painter.drawImage(QPointF(0, 0), live);
            }
            // Ends painting before the print is passed on for noise.
            painter.end();
            return WithSensorNoise(print, static_cast<unsigned>(frame) + 1000);
        }
    }
    // Reached only for values outside the enumerators.
    throw std::invalid_argument("unknown photo attack");
}

}  // namespace mirun::test
