#include "tools/standin/face/LiveHeadFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include <QPointF>
#include <QRectF>
#include <QTransform>

#include "capture/face/library/FaceSDKTypes.h"
#include "tools/standin/face/FaceFixtures.h"

namespace mirun::test {
namespace {

constexpr double kDegree = std::numbers::pi / 180;

// How shut the eyes are in each frame of a blink, from the first closing frame on.
constexpr double kBlink[] = {0.3, 0.4, 0.5, 0.6, 1, 1, 1, 1, 1, 1, 0.6, 0.5, 0.4, 0.3};
constexpr int kBlinkStarts[] = {23, 68};

double BlinkAt(int frame) {
    const int inRound = ((frame % kLiveHeadFrames) + kLiveHeadFrames) % kLiveHeadFrames;
    for (const int start : kBlinkStarts) {
        const int at = inRound - start;
        if (at >= 0 && at < static_cast<int>(std::size(kBlink))) {
            return kBlink[at];
        }
    }
    return 0;
}

// Depth of the portrait's points in a head model, in portrait pixels towards the camera: an
// ellipsoid cap over the face (hair and forehead included) and the nose standing out of it.
// Points off the head have no depth and stay where they are.
class HeadModel {
public:
    HeadModel() {
        const FSDK_Features& f = FacePortraitFeatures();
        const auto at = [&](int i) {
            return QPointF(f[static_cast<std::size_t>(i)].x, f[static_cast<std::size_t>(i)].y);
        };
        const double jaw = at(16).x() - at(0).x();
        const double browToChin = at(8).y() - at(27).y();
        const double top = at(8).y() - 1.7 * browToChin;
        centre_ = QPointF((at(0).x() + at(16).x()) / 2, (top + at(8).y()) / 2);
        halfWidth_ = 0.6 * jaw;
        halfHeight_ = 0.55 * (at(8).y() - top);
        depth_ = 0.9 * halfWidth_;
        const double eyes =
            std::hypot(at(kRightEyeCentreFeature).x() - at(kLeftEyeCentreFeature).x(),
                       at(kRightEyeCentreFeature).y() - at(kLeftEyeCentreFeature).y());
        nose_ = (at(30) + at(29)) / 2;
        noseHeight_ = 0.45 * eyes;
        noseWide_ = 0.22 * eyes;
        noseLong_ = 0.4 * eyes;
    }

    double Depth(const QPointF& p) const {
        const double u = (p.x() - centre_.x()) / halfWidth_;
        const double v = (p.y() - centre_.y()) / halfHeight_;
        const double cap = std::max(0.0, 1 - u * u - v * v);
        const double nx = (p.x() - nose_.x()) / noseWide_;
        const double ny = (p.y() - nose_.y()) / noseLong_;
        const double nose = nx * nx + ny * ny;
        return depth_ * cap + (nose < 30 ? noseHeight_ * std::exp(-nose / 2) : 0);
    }

    // Where a point of the portrait goes when the head turns (orthographic view).
    QPointF Moved(const QPointF& p, double yaw, double pitch) const {
        const double z = Depth(p);
        return p + QPointF(z * std::sin(yaw), -z * std::sin(pitch));
    }

    // The portrait point that lands on q: the displacement is small and smooth, so a few
    // rounds of stepping back by it converge.
    QPointF Source(const QPointF& q, double yaw, double pitch) const {
        QPointF p = q;
        for (int i = 0; i < 4; ++i) {
            p = q - (Moved(p, yaw, pitch) - p);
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
};

const HeadModel& Head() {
    static const HeadModel head;
    return head;
}

void Sample(const QImage& source, const QPointF& p, uchar* out) {
    const double x = p.x() - 0.5, y = p.y() - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= source.width() || y0 + 1 >= source.height()) {
        return;  // off the portrait: the background stays
    }
    const double tx = x - x0, ty = y - y0;
    const uchar* a = source.constScanLine(y0) + 3 * x0;
    const uchar* b = source.constScanLine(y0 + 1) + 3 * x0;
    for (int c = 0; c < 3; ++c) {
        const double top = a[c] + tx * (a[c + 3] - a[c]);
        const double bottom = b[c] + tx * (b[c + 3] - b[c]);
        out[c] = static_cast<uchar>(std::lround(top + ty * (bottom - top)));
    }
}

QImage NoisyPhoto(const FacePose& pose, int frame) {
    return WithSensorNoise(FaceFrame(pose), static_cast<unsigned>(frame) + 1000);
}

// A hand holding a photo never holds it quite still.
FacePose HeldPhoto(int frame) {
    FacePose pose;
    pose.dx = 4 * std::sin(2 * std::numbers::pi * frame / 40);
    pose.dy = 3 * std::sin(2 * std::numbers::pi * frame / 55 + 1);
    return pose;
}

}  // namespace

LiveHeadPose LiveHeadPoseAt(int frame) {
    // The head passes through facing the camera at frames 30 and 75, in the middle of the
    // blinks.
    const double t = 2 * std::numbers::pi * (frame - 30) / kLiveHeadFrames;
    LiveHeadPose pose;
    pose.yawDegrees = 18 * std::sin(t);
    pose.pitchDegrees = 3 * std::sin(2 * t);
    pose.dx = 20 * std::sin(t + 2);
    pose.dy = 8 * std::sin(t + 1);
    pose.eyesClosed = BlinkAt(frame);
    return pose;
}

QImage LiveHeadFrame(const LiveHeadPose& pose, unsigned noiseSeed) {
    const QImage portrait = FacePortraitWithEyesClosedBy(pose.eyesClosed);
    const QTransform placement = FacePlacement(portrait, pose.scale, pose.dx, pose.dy, 0);
    const QTransform back = placement.inverted();
    QImage frame(kFaceFrameWidth, kFaceFrameHeight, QImage::Format_RGB888);
    frame.fill(kFaceBackground);
    const QRect reach = placement.mapRect(QRectF(portrait.rect()))
                            .toAlignedRect()
                            .adjusted(-4, -4, 4, 4)
                            .intersected(frame.rect());
    const HeadModel& head = Head();
    const double yaw = pose.yawDegrees * kDegree, pitch = pose.pitchDegrees * kDegree;
    for (int y = reach.top(); y <= reach.bottom(); ++y) {
        uchar* line = frame.scanLine(y);
        for (int x = reach.left(); x <= reach.right(); ++x) {
            const QPointF q = back.map(QPointF(x + 0.5, y + 0.5));
            Sample(portrait, head.Source(q, yaw, pitch), line + 3 * x);
        }
    }
    return WithSensorNoise(frame, noiseSeed);
}

QImage LiveHeadFrame(int frame) {
    return LiveHeadFrame(LiveHeadPoseAt(frame), static_cast<unsigned>(frame));
}

std::filesystem::path WriteLiveHeadFrames(const std::filesystem::path& folder, int frameCount) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < frameCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.jpg", i);
        if (!LiveHeadFrame(i).save(QString::fromStdString((folder / name).string()), "JPG", 95)) {
            throw std::runtime_error("cannot write live head frame " + (folder / name).string());
        }
    }
    return folder;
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
    }
    return "?";
}

QImage PhotoAttackFrame(PhotoAttack attack, int frame, double tiltDegrees) {
    switch (attack) {
        case PhotoAttack::StillPhoto:
            return NoisyPhoto({}, frame);
        case PhotoAttack::RigidlyMovedPhoto: {
            const double t = 2 * std::numbers::pi * frame / 60;
            FacePose pose;
            pose.scale = 1.2 * (1 + 0.06 * std::sin(t / 2));
            pose.dx = 40 * std::sin(t);
            pose.dy = 15 * std::sin(t + 1);
            pose.turn = 0.8 * std::sin(t / 2 + 2);
            pose.roll = 8 * std::sin(t + 3);
            return NoisyPhoto(pose, frame);
        }
        case PhotoAttack::TiltedPhoto: {
            FacePose pose = HeldPhoto(frame);
            pose.roll = tiltDegrees;
            return NoisyPhoto(pose, frame);
        }
        case PhotoAttack::SwappedPhotos: {
            // Open for twelve frames, shut for eight, moved a little in the hand throughout.
            FacePose pose = HeldPhoto(frame);
            pose.eyesClosed = frame % 20 >= 12;
            return NoisyPhoto(pose, frame);
        }
        case PhotoAttack::LiveHeadOneFrameShut:
        case PhotoAttack::LiveHeadAbruptBlink: {
            LiveHeadPose pose = LiveHeadPoseAt(frame);
            const bool oneFrame = attack == PhotoAttack::LiveHeadOneFrameShut;
            const bool middle = BlinkAt(frame) == 1 && BlinkAt(frame - 1) == 1 &&
                                BlinkAt(frame - 2) == 1 && BlinkAt(frame + 1) == 1 &&
                                BlinkAt(frame + 2) == 1 && BlinkAt(frame - 3) < 1;
            pose.eyesClosed = (oneFrame ? middle : pose.eyesClosed == 1) ? 1 : 0;
            return LiveHeadFrame(pose, static_cast<unsigned>(frame));
        }
    }
    throw std::invalid_argument("unknown photo attack");
}

}  // namespace mirun::test
