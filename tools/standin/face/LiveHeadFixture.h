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
    double scale = 1.2;     // of the portrait, as in FacePose
    double eyesClosed = 0;  // 0 open, 1 shut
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

// The portrait turned as a rounded head turns: every point moves by its depth in a head model
// (an ellipsoid around the face with the nose standing out of it), so the nose moves most and
// the face's outline least, which no flat picture does.
QImage LiveHeadFrame(const LiveHeadPose& pose, unsigned noiseSeed);
// The frame's pose, noise seeded by the frame number.
QImage LiveHeadFrame(int frame);

// Writes frames 0 .. frameCount-1 as frame_0000.jpg, ... into folder (made when missing) and
// returns folder: an image folder that the file camera (MIRUN_FILE_CAMERA) plays at 30 frames
// a second, starting over after the last frame.
std::filesystem::path WriteLiveHeadFrames(const std::filesystem::path& folder,
                                          int frameCount = kLiveHeadFrames);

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
