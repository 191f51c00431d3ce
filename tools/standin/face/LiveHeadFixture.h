#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

#include "tools/standin/face/FaceFixtures.h"

// A live head made from the packaged portrait, and the photo attacks made from the same
// portrait that a liveness check must tell from it. Frames are 1280 x 720 with camera noise.
namespace mirun::test {

// One round of the live head: 3 s at 30 frames a second. It blinks in frames 27-36 and 72-81
// of each round: half closed in one frame, shut for seven, opening over two.
inline constexpr int kLiveHeadFrames = 90;

struct LiveHeadPose {
    double yawDegrees = 0;    // turn about the head's vertical axis
    double pitchDegrees = 0;  // nod
    double dx = 0;            // drift in the frame, pixels
    double dy = 0;
    double scale = 1.2;      // of the portrait, as in FacePose
    double eyesClosed = 0;   // 0 open, 1 shut
    double rollDegrees = 0;  // tilt in the picture's plane, clockwise
};

LiveHeadPose LiveHeadPoseAt(int frame);

// A live head of any portrait: how far it turns and nods (the same rhythm as the default head),
// how it blinks, what the camera's compression does to it.
struct LiveHeadScript {
    Portrait portrait = PackagedPortrait();
    double yawDegrees = 18;
    double pitchDegrees = 3;
    std::vector<double> blink;     // how shut the eyes are in each frame, from the first closing
    std::vector<int> blinkStarts;  // frames of each round of kLiveHeadFrames
    int jpegQuality = 0;           // 0: none
};
LiveHeadPose LiveHeadPoseAt(const LiveHeadScript& script, int frame);
QImage LiveHeadFrame(const LiveHeadScript& script, int frame);

// A person asked to look into the camera: sways from side to side, nods and tilts a little,
// drifts and comes closer, and blinks every second or two. Periods are in frames at 30 frames
// a second; each blink gives how shut the eyes are in each frame from its first closing frame.
struct NaturalPace {
    double swayDegrees = 10;
    double swayFrames = 72;
    double nodDegrees = 4;
    double nodFrames = 100;
    double rollDegrees = 2;
    double rollFrames = 130;
    double driftPixels = 15;
    int frames = 120;
    double scale = 1.15;    // of the portrait at the first frame
    double closer = 0.1;    // how much larger the face is at the last frame
    double startPhase = 0;  // of the sway, in periods
    // Where the head faces between its sways and nods: turned (to its left) and looking down
    // (or, below 0, up) at the camera.
    double lookYawDegrees = 0;
    double lookPitchDegrees = 0;
    struct Blink {
        int start = 0;
        std::vector<double> shut;
    };
    std::vector<Blink> blinks;
};
LiveHeadPose NaturalPoseAt(const NaturalPace& pace, int frame);
// Four seconds of it: sways 10 degrees either way over 2.4 s, nods 4 degrees, tilts 2, drifts,
// comes 10 % closer, and blinks for 333, 400 and 500 ms about every 1.3 s.
NaturalPace NaturalHeadMotion();
// Another person over four seconds: sways 10 degrees either way over `swayFrames`, nods 3
// degrees faster, and blinks for 133, 233 and 400 ms about every 1.3 s, each blink shaped
// otherwise (slower down, a shorter shut spell).
NaturalPace OtherNaturalHeadMotion(double swayFrames);

// The portrait turned as a rounded head turns: every point moves by its depth in a head model
// (an ellipsoid around the face with the nose standing out of it), so the nose moves most and
// the face's outline least, which no flat picture does.
QImage LiveHeadFrame(const LiveHeadPose& pose, unsigned noiseSeed);
// The frame's pose, noise seeded by the frame number.
QImage LiveHeadFrame(int frame);
// Any portrait in any pose, as the camera's compression leaves it (0: none).
QImage LiveHeadFrame(const Portrait& portrait, const LiveHeadPose& pose, unsigned noiseSeed,
                     int jpegQuality = 0);

// Writes frames 0 .. frameCount-1 as frame_0000.jpg, ... into folder (made when missing) and
// returns folder: an image folder that the file camera (SetFileCamera) plays at 30 frames
// a second, starting over after the last frame.
std::filesystem::path WriteLiveHeadFrames(const std::filesystem::path& folder,
                                          int frameCount = kLiveHeadFrames);

// A print bent round an axis through the middle of the face: the axis's direction in the
// picture (0 up and down, 90 across, clockwise in between) and the bend's radius in face
// widths (jaw to jaw).
struct PrintBend {
    double axisDegrees = 0;
    double radiusFaceWidths = 0.8;
};
std::string PrintBendName(const PrintBend& bend);

// A print of the portrait bent as `bend`, with holes cut for the eyes and worn over the face:
// the wearer (the same person) turns and nods as `pace` says and blinks behind the holes.
QImage EyeHoleMaskFrame(const Portrait& portrait, const PrintBend& bend, const NaturalPace& pace,
                        int frame);

// Printed photos of the portrait held up to the camera, and the live head with its blink
// forged; every frame with camera noise.
enum class PhotoAttack {
    StillPhoto,            // held still
    RigidlyMovedPhoto,     // moved, turned in and out of the picture's plane and scaled
    TiltedPhoto,           // held still, tilted by the given angle
    SwappedPhotos,         // eyes-open and eyes-shut photos swapped in the hand
    LiveHeadOneFrameShut,  // the live head, its blinks replaced by one frame of shut eyes
    LiveHeadAbruptBlink,   // the live head, its blinks shut and opened from one frame to the next
    LiveHeadCrossFadedBlink,  // the live head, its blinks cross-faded between open and shut eyes
    CrossFadedPhotos,         // eyes-open and eyes-shut photos cross-faded, moved rigidly
    CurvedPrint,              // a print bent around a vertical axis, turned by up to 30 degrees
    CurvedCrossFadedPrint,    // the same, its eyes cross-faded shut and open
    EyeHolePrint,             // a photo with eye holes, a live head blinking behind it
};

std::string PhotoAttackName(PhotoAttack attack, double tiltDegrees = 0);
QImage PhotoAttackFrame(PhotoAttack attack, int frame, double tiltDegrees = 0);

}  // namespace mirun::test
