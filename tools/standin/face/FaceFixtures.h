#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QTransform>

#include "capture/face/library/FaceSDKTypes.h"

// Face pictures and camera sequences made at test time from one packaged portrait (a frontal
// face, from python-matplotlib-data): 1280 x 720 frames as a webcam delivers them.
namespace mirun::test {

inline constexpr int kFaceFrameWidth = 1280;
inline constexpr int kFaceFrameHeight = 720;
// What the frames show around the portrait.
inline const QColor kFaceBackground{96, 110, 124};
// Frames of one round of the moving, blinking face; its eyes are shut in frames 20-29 and
// 60-69 (ten frames: the blink indicator needs more than five shut frames in a row).
inline constexpr int kMovingFaceFrames = 90;

std::filesystem::path FacePortraitFile();
QImage FacePortrait();
// The portrait's feature points as the face library finds them.
const FSDK_Features& FacePortraitFeatures();
// The portrait with both eyes shut (the lids drawn down from the skin above them).
QImage FacePortraitWithEyesClosed();
// The portrait with the eyes closed by `amount`: 0 open, 1 shut.
QImage FacePortraitWithEyesClosedBy(double amount);
// The faces of the example pictures that Debian's dlib package ships (libdlib19.1: PASCAL VOC
// pictures with the landmark model's own 68 points), as its XML lists give them; none when the
// examples are not installed.
struct ExampleFace {
    std::string file;
    QRect box;
    std::vector<QPointF> points;
    double eyeRatio = 0;  // eye aspect ratio of the points
};
std::filesystem::path ExampleFacesFolder();
std::vector<ExampleFace> ExampleFaces();

// A portrait with its 68 feature points: the packaged one, or one of the example faces that
// Debian's dlib package ships (PASCAL VOC pictures with the landmark model's own points), cut
// out with its surroundings and scaled to the packaged portrait's face size.
struct Portrait {
    std::string name;
    QImage picture;
    FSDK_Features features{};
    // The person wears glasses with dark rims: drawn over the eyes after the lids, as they sit
    // in front of them.
    bool glassesRims = false;
    // How far the person's nose stands out of the face, as a share of the head models' own.
    double noseStandOut = 1;
    // Strong light from above: the brows shade the eye sockets and the nose the lip, the
    // forehead is bright and the chin dark (over the lids too, which close in the shade).
    bool litFromAbove = false;
};
const Portrait& PackagedPortrait();
// The largest example faces with open eyes, at most `count`; none when libdlib19.1's examples
// are not installed.
std::vector<Portrait> ExamplePortraits(std::size_t count);
// The portrait with its eyes closed by `amount`: 0 open, 1 shut (and its glasses' rims).
QImage PortraitWithEyesClosedBy(const Portrait& portrait, double amount);
// The same person wearing glasses with dark rims.
Portrait WithGlassesRims(Portrait portrait);
// The same person with a nose standing out `share` as far as the head models' own.
Portrait WithNoseStandingOut(Portrait portrait, double share);
// The same person under strong light from above.
Portrait LitFromAbove(Portrait portrait);
// What strong light from above does to a picture of the face with these features.
void ShadeFromAbove(QImage& picture, const FSDK_Features& features);
// The frame as a 640 x 480 camera shows it, the person as near as the face width gate asks:
// the middle 600 x 450 of a 1280 x 720 frame, with that camera's own noise and compression.
QImage ThroughSmallCamera(const QImage& frame, unsigned seed);
// Dark rims of glasses around both eyes and the bridge between them.
void DrawGlassesRims(QImage& picture, const FSDK_Features& features);
// Feature point `index` as a point.
QPointF FeatureAt(const FSDK_Features& features, int index);
// A hole cut in a print round one eye: an ellipse, in the print's pixels.
struct EyeHole {
    QPointF centre;
    double halfWidth = 0;
    double halfHeight = 0;
};
// The holes round both eyes of a print with these features, placed by `placement`.
std::vector<EyeHole> EyeHolesOf(const FSDK_Features& features,
                                const QTransform& placement = QTransform());
bool InAnEyeHole(const std::vector<EyeHole>& holes, const QPointF& point);
// The colour of `source` at p (pixel centres at half pixels), bilinear, into out's three
// bytes; out is left alone off the picture.
void SampleBilinear(const QImage& source, const QPointF& p, uchar* out);
// The pixels of a at weight 1 - t and of b at weight t: what a cross-fade shows.
QImage Blend(const QImage& a, const QImage& b, double t);
// The frame as it comes back from JPEG compression at this quality.
QImage Compressed(const QImage& frame, int quality);
// A camera's sensor noise: each channel of each pixel moved by a normal draw of sigma levels.
QImage WithSensorNoise(const QImage& frame, unsigned seed, double sigma = 3);
// Another face for "different person" comparisons: the portrait mirrored, stretched and
// sheared.
QImage DistortedMirroredPortrait();

// Where and how the portrait sits in a frame: scale 1.2 makes the face about 288 px wide,
// 1.0 about 226 px. turn is a small perspective turn about the vertical axis (-1 to 1), roll
// a tilt in the picture's plane in degrees (clockwise).
struct FacePose {
    double scale = 1.2;
    double dx = 0;
    double dy = 0;
    double turn = 0;
    bool eyesClosed = false;
    double roll = 0;
};
QImage FaceFrame(const FacePose& pose);
// Where a pose puts the portrait's pixels in a frame.
QTransform FacePlacement(const QImage& portrait, double scale, double dx, double dy, double turn,
                         double roll = 0);

enum class FaceScene {
    MovingBlinking,  // x1.2, drifting, turning a little, blinking (see kMovingFaceFrames): a
                     // flat picture, as a photo moved and swapped; LiveHeadFixture.h has a live one
    Still,           // x1.2, one frame over and over
    TooSmall,        // x1.0, about 226 px wide, under the 250 px gate
    TwoFaces,        // two portraits side by side at x1.0
    NoFace,          // the portrait upside down: a picture, but no face a camera would see
    ClosedEyes,      // x1.2 with eyes closed
};

FacePose MovingFacePose(int frame);
QImage SceneFrame(FaceScene scene, int frame);

// Writes frameOf(0) .. frameOf(frameCount-1) as frame_0000.jpg, ... (JPEG at this quality)
// into folder (made when missing) and returns folder: an image-folder file camera
// (SetFileCamera), played at 30 frames a second.
std::filesystem::path WriteFrames(const std::filesystem::path& folder, int frameCount,
                                  const std::function<QImage(int)>& frameOf, int quality = 95);
// Writes frames 0 .. frameCount-1 of the scene as frame_0000.jpg, ... into folder (made when
// missing) and returns folder: an image-folder file camera.
std::filesystem::path WriteFaceScene(FaceScene scene, const std::filesystem::path& folder,
                                     int frameCount);

// The face library's file camera for the test's life; the one before comes back after it.
class ScopedFileCamera {
public:
    explicit ScopedFileCamera(const std::filesystem::path& source);
    ~ScopedFileCamera();
    ScopedFileCamera(const ScopedFileCamera&) = delete;
    ScopedFileCamera& operator=(const ScopedFileCamera&) = delete;

private:
    std::filesystem::path previous_;
};

// A picture loaded into the face library for the test's life.
class LoadedFaceImage {
public:
    explicit LoadedFaceImage(const QImage& picture);  // throws when the library refuses it
    ~LoadedFaceImage();
    LoadedFaceImage(const LoadedFaceImage&) = delete;
    LoadedFaceImage& operator=(const LoadedFaceImage&) = delete;

    FaceImageHandle Handle() const { return handle_; }

private:
    FaceImageHandle handle_ = 0;
};

}  // namespace mirun::test
