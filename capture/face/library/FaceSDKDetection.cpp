/*
 * Finds faces in still pictures with dlib's frontal detector and fits the landmark model to them,
 * converting between detector boxes, fitted shapes and TFacePosition. FSDK_DetectFace scans the
 * whole scaled grayscale picture and takes candidates largest first. For each, it searches again
 * near the box at a fixed face size, fits landmarks from three nearby start boxes, and returns the
 * first plausible shape's position. FSDK_DetectEyesInRegion instead fits from a box derived from a
 * given position. Settings come either with the call or from a mutex-guarded shared copy; the
 * detector and the work counters are per thread.
 */
#include "capture/face/library/FaceSDKDetection.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <numbers>
#include <optional>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKEngine.h"
#include "capture/face/library/FaceSDKLandmarks.h"

namespace mirun {
namespace facesdk {
namespace {

// Each detector threshold step moves the detector's score cut-off by this much.
constexpr double kThresholdStep = 0.15;
// Threshold 3 leaves dlib's score cut-off as it is; threshold 5 passes +0.30 and threshold 1
// passes -0.30, and a higher cut-off reports fewer faces.
constexpr std::int32_t kNeutralThreshold = 3;
// A found face is searched for again in a region this many times its box, scaled so the box
// is this many pixels wide.
constexpr float kRefineRegion = 1.8f;
// A 60 px box is searched for in a 108 px square around its centre, enlarged by 2 so the face is
// about 120 px wide.
constexpr double kRefinedFaceSide = 120;
// The detector works on at most twice the picture's own size.
constexpr double kLargestUpscale = 2.0;
// The detector's box, measured against the landmarks it leads to: its side is 1.16 times the
// eye distance plus the eye-to-mouth distance, its centre 0.03 of that below the point
// halfway between eyes and mouth. The face width is 1.41 times the same span.
constexpr float kBoxPerSpan = 1.16f;
constexpr float kBoxBelowCentre = 0.03f;
// Eyes 40 px apart with 45 px from eyes to mouth give a span of 85: a box side of about 98.6 px
// and a reported width of about 120 px.
constexpr float kWidthPerSpan = 1.41f;
// Fits of a detected face start from a box this much smaller, raised by this share of its
// side, and moved sideways by this share; fits whose boxes overlap this much agree.
constexpr float kStartShrink = 0.85f;
constexpr float kStartRaise = 0.05f;
constexpr float kStartSpread = 0.06f;
// Overlap is intersection over union, so 0.6 means the two boxes share most of their combined
// area.
constexpr double kSameShapeOverlap = 0.6;
// A refit moves the box less than this share of its side: the fit has settled.
constexpr float kSettledBox = 0.03f;

// The prototype is built once per process, and each thread copies it the first time it calls here.
dlib::frontal_face_detector& Detector() {
    // The detector keeps scratch state while scanning, so each thread has its own.
    static const dlib::frontal_face_detector prototype = dlib::get_frontal_face_detector();
    thread_local dlib::frontal_face_detector detector = prototype;
    return detector;
}

// Averages the points first through last inclusive; last must not be below first.
cv::Point2f Mean(const FaceShape& shape, int first, int last) {
    cv::Point2f sum(0, 0);
    for (int i = first; i <= last; ++i) {
        sum += shape[static_cast<std::size_t>(i)];
    }
    return sum / static_cast<float>(last - first + 1);
}

// Filled by GeometryOf from a shape. The mouth is the midpoint of its corners, and centre lies
// halfway between the eyes' midpoint and the mouth. span is the eye distance plus the eye-to-mouth
// distance, the one size that boxes and widths scale from.
struct FaceGeometry {
    cv::Point2f leftEye, rightEye, mouth, centre;
    float eyeDistance = 0;
    float eyeToMouth = 0;
    float span = 0;
};

FaceGeometry GeometryOf(const FaceShape& shape) {
    FaceGeometry g;
    g.leftEye = EyeCentre(shape, landmark::kLeftEye);
    g.rightEye = EyeCentre(shape, landmark::kRightEye);
    g.mouth = (shape[landmark::kMouthLeftCorner] + shape[landmark::kMouthRightCorner]) * 0.5f;
    const cv::Point2f eyes = (g.leftEye + g.rightEye) * 0.5f;
    g.centre = (eyes + g.mouth) * 0.5f;
    g.eyeDistance = static_cast<float>(cv::norm(g.rightEye - g.leftEye));
    g.eyeToMouth = static_cast<float>(cv::norm(g.mouth - eyes));
    g.span = g.eyeDistance + g.eyeToMouth;
    return g;
}

// Faces in a region of the picture, searched at the given scale; boxes in picture
// coordinates.
std::vector<DetectedFace> Detect(const cv::Mat& gray, const cv::Rect& region, double scale,
                                 double adjust) {
    // Starts as a view of the region; a copy is made only when the scale differs from 1 by more
    // than 0.001, using area averaging to shrink and bilinear to enlarge.
    cv::Mat scaled = gray(region);
    if (std::abs(scale - 1.0) > 1e-3) {
        cv::resize(gray(region), scaled, cv::Size(), scale, scale,
                   scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    std::vector<dlib::rect_detection> found;
    // adjust is dlib's threshold adjustment added to its score cut-off.
    Detector()(dlib::cv_image<unsigned char>(scaled), found, adjust);
    std::vector<DetectedFace> faces;
    for (const auto& d : found) {
        const auto& r = d.rect;
        // Maps dlib's boxes back by dividing by the scale and adding the region's offset: at scale
        // 2 with the region at x 100, a left edge of 40 gives x 120.
        faces.push_back({cv::Rect2f(static_cast<float>(region.x + r.left() / scale),
                                    static_cast<float>(region.y + r.top() / scale),
                                    static_cast<float>(r.width() / scale),
                                    static_cast<float>(r.height() / scale)),
                         d.detection_confidence});
    }
    return faces;
}

// Counters of searches and landmark fits, each thread seeing only its own through ThreadFaceWork.
thread_local FaceWork work;

std::mutex settingsMutex;
// Read only by the one-argument FSDK_DetectFace; every read and write holds settingsMutex.
FaceDetectionSettings librarySettings;

bool ValidSettings(const FaceDetectionSettings& settings) {
    return settings.internalResizeWidth > 0 && settings.threshold > 0;
}

}  // namespace

const FaceWork& ThreadFaceWork() {
    return work;
}

// The target width is raised to kMinimumDetectionWidth, then the scale is capped at 2. At a target
// width of 640, a 1280 px picture is scaled by 0.5 and a 200 px picture by 2 instead of 3.2.
double WholePictureScale(const cv::Size& picture, std::int32_t internalResizeWidth) {
    const int width = std::max(internalResizeWidth, kMinimumDetectionWidth);
    return std::min(kLargestUpscale, static_cast<double>(width) / picture.width);
}

// Makes the box kRefinedFaceSide wide: a 60 px box gives 2, a 240 px box 0.5.
double NearSearchScale(const cv::Rect2f& box) {
    return kRefinedFaceSide / box.width;
}

// The clipped square can come out small or empty for a box at or past the picture's edge.
cv::Rect NearSearchRegion(const cv::Size& picture, const cv::Rect2f& box) {
    const cv::Point2f centre = (box.tl() + box.br()) * 0.5f;
    const float reach = kRefineRegion * box.width / 2;
    return cv::Rect(
               cv::Point(static_cast<int>(centre.x - reach), static_cast<int>(centre.y - reach)),
               cv::Point(static_cast<int>(centre.x + reach), static_cast<int>(centre.y + reach))) &
           cv::Rect(0, 0, picture.width, picture.height);
}

// An empty picture returns nothing without counting a search. Results are sorted by area, largest
// first, so FSDK_DetectFace tries the biggest candidates first.
std::vector<DetectedFace> FindFaces(const cv::Mat& gray, std::int32_t internalResizeWidth,
                                    std::int32_t threshold) {
    std::vector<DetectedFace> faces;
    if (gray.empty()) {
        return faces;
    }
    ++work.wholePictureSearches;
    const double adjust = (threshold - kNeutralThreshold) * kThresholdStep;
    const double scale = WholePictureScale(gray.size(), internalResizeWidth);
    for (const DetectedFace& coarse :
         Detect(gray, cv::Rect(0, 0, gray.cols, gray.rows), scale, adjust)) {
        faces.push_back(coarse);
    }
    std::sort(faces.begin(), faces.end(), [](const DetectedFace& a, const DetectedFace& b) {
        return a.box.area() > b.box.area();
    });
    return faces;
}

// Keeps the detection overlapping the given box most; ties keep the earlier one. Returns nullopt
// when the clipped region is under 8 px on a side or no detection overlaps at all.
std::optional<DetectedFace> FindFaceNear(const cv::Mat& gray, const cv::Rect2f& box,
                                         std::int32_t threshold) {
    const double adjust = (threshold - kNeutralThreshold) * kThresholdStep;
    const cv::Rect region = NearSearchRegion(gray.size(), box);
    if (region.width < 8 || region.height < 8) {
        return std::nullopt;
    }
    ++work.nearSearches;
    std::optional<DetectedFace> best;
    double bestOverlap = 0;
    for (const DetectedFace& found : Detect(gray, region, NearSearchScale(box), adjust)) {
        const double overlap = Overlap(found.box, box);
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = found;
        }
    }
    return best;
}

// Falls back to the coarse detection when the near search finds nothing.
DetectedFace RefineFace(const cv::Mat& gray, const DetectedFace& coarse, std::int32_t threshold) {
    return FindFaceNear(gray, coarse.box, threshold).value_or(coarse);
}

// Fits once in start, then up to refits times fits again in the box the last shape implies,
// stopping early once centre and width move by no more than kSettledBox of the width (3 px for a
// 100 px box). Returns the last shape with the box it was fitted in.
FittedFace FitFace(const cv::Mat& gray, const cv::Rect2f& start, int refits) {
    const dlib::shape_predictor& model = *LandmarkModel();
    const dlib::cv_image<unsigned char> picture(gray);
    const auto fit = [&](const cv::Rect2f& box) {
        const dlib::rectangle rectangle(std::lround(box.x), std::lround(box.y),
                                        std::lround(box.x + box.width),
                                        std::lround(box.y + box.height));
        ++work.landmarkFits;
        const dlib::full_object_detection fitted = model(picture, rectangle);
        FaceShape shape{};
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const auto p = fitted.part(static_cast<unsigned long>(i));
            shape[i] = cv::Point2f(static_cast<float>(p.x()), static_cast<float>(p.y()));
        }
        return shape;
    };
    FittedFace face{fit(start), start};
    for (int refit = 0; refit < refits; ++refit) {
        const cv::Rect2f implied = BoxOfShape(face.shape);
        const float tolerance = kSettledBox * face.box.width;
        const cv::Point2f moved =
            (implied.tl() + implied.br() - face.box.tl() - face.box.br()) * 0.5f;
        if (std::abs(moved.x) <= tolerance && std::abs(moved.y) <= tolerance &&
            std::abs(implied.width - face.box.width) <= tolerance) {
            break;
        }
        face = {fit(implied), implied};
    }
    return face;
}

// Three fits start from a box 85% of the detected width, raised by 5% of its side and shifted 0,
// -6% and +6% sideways. Each fit counts the fits it overlaps beyond kSameShapeOverlap, itself
// included, and the first with the most votes wins. If only the second and third agree, the second
// is returned.
FittedFace FitDetectedFace(const cv::Mat& gray, const cv::Rect2f& detected) {
    const float side = kStartShrink * detected.width;
    const cv::Point2f centre = (detected.tl() + detected.br()) * 0.5f;
    std::vector<FittedFace> fits;
    for (const float across : {0.0f, -kStartSpread, kStartSpread}) {
        const cv::Rect2f start(centre.x - side / 2 + across * side,
                               centre.y - side / 2 - kStartRaise * side, side, side);
        fits.push_back(FitFace(gray, start, 3));
    }
    const auto agree = [](const FittedFace& a, const FittedFace& b) {
        return Overlap(a.box, b.box) > kSameShapeOverlap;
    };
    std::size_t best = 0;
    int bestVotes = -1;
    for (std::size_t i = 0; i < fits.size(); ++i) {
        const auto votes = std::count_if(fits.begin(), fits.end(),
                                         [&](const FittedFace& f) { return agree(fits[i], f); });
        if (votes > bestVotes) {
            bestVotes = static_cast<int>(votes);
            best = i;
        }
    }
    return fits[best];
}

cv::Rect2f BoxOfShape(const FaceShape& shape) {
    const FaceGeometry g = GeometryOf(shape);
    const float side = kBoxPerSpan * g.span;
    const float y = g.centre.y + kBoxBelowCentre * g.span;
    return {g.centre.x - side / 2, y - side / 2, side, side};
}

cv::Rect2f BoxOfPosition(const TFacePosition& position) {
    const float span = static_cast<float>(position.w) / kWidthPerSpan;
    const float side = kBoxPerSpan * span;
    const float y = static_cast<float>(position.yc) + kBoxBelowCentre * span;
    return {static_cast<float>(position.xc) - side / 2, y - side / 2, side, side};
}

// angle is set only when asked; otherwise it keeps the value TFacePosition starts with. Image y
// grows downward, so a positive angle means the right eye sits lower than the left.
TFacePosition PositionOfShape(const FaceShape& shape, bool determineAngle) {
    const FaceGeometry g = GeometryOf(shape);
    TFacePosition position;
    position.xc = static_cast<std::int32_t>(std::lround(g.centre.x));
    position.yc = static_cast<std::int32_t>(std::lround(g.centre.y));
    position.w = static_cast<std::int32_t>(std::lround(kWidthPerSpan * g.span));
    if (determineAngle) {
        const cv::Point2f eyeLine = g.rightEye - g.leftEye;
        position.angle = std::atan2(eyeLine.y, eyeLine.x) * 180.0 / std::numbers::pi;
    }
    return position;
}

cv::Point2f EyeCentre(const FaceShape& shape, int firstPoint) {
    return Mean(shape, firstPoint, firstPoint + landmark::kEyePoints - 1);
}

cv::Point2f EyeLine(const FaceShape& shape) {
    return EyeCentre(shape, landmark::kRightEye) - EyeCentre(shape, landmark::kLeftEye);
}

// Copies each shape point rounded to integers, then sets the two eye-centre slots from the
// averaged eye points.
FSDK_Features FeaturesOfShape(const FaceShape& shape) {
    FSDK_Features features{};
    const auto toPoint = [](const cv::Point2f& p) {
        return FSDK_Point{static_cast<std::int32_t>(std::lround(p.x)),
                          static_cast<std::int32_t>(std::lround(p.y))};
    };
    for (std::size_t i = 0; i < shape.size(); ++i) {
        features[i] = toPoint(shape[i]);
    }
    const FaceGeometry g = GeometryOf(shape);
    features[kLeftEyeCentreFeature] = toPoint(g.leftEye);
    features[kRightEyeCentreFeature] = toPoint(g.rightEye);
    return features;
}

// Rejects a fit with either eye centre outside the picture, a span under 8 px, an eye distance
// outside 30% to 70% of the span, or an eye line that runs right to left or is steeper than 45
// degrees.
bool IsPlausibleFace(const FaceShape& shape, const cv::Size& picture) {
    const FaceGeometry g = GeometryOf(shape);
    const cv::Rect2f inside(0, 0, static_cast<float>(picture.width),
                            static_cast<float>(picture.height));
    if (!inside.contains(g.leftEye) || !inside.contains(g.rightEye) || g.span < 8) {
        return false;
    }
    const float eyeShare = g.eyeDistance / g.span;
    const cv::Point2f eyeLine = g.rightEye - g.leftEye;
    // Eyes left to right and roughly level; the mouth below them.
    return eyeShare > 0.3f && eyeShare < 0.7f && eyeLine.x > std::abs(eyeLine.y);
}

// Returns 0 when both boxes are empty rather than dividing by zero.
double Overlap(const cv::Rect2f& a, const cv::Rect2f& b) {
    const float common = (a & b).area();
    const float all = a.area() + b.area() - common;
    return all > 0 ? common / all : 0.0;
}

// The model check comes first, so with no model loaded even a bad handle reports
// kFaceSdkNotInitialized.
std::int32_t FindImageForLandmarks(FaceImageHandle image,
                                   std::shared_ptr<const FaceImage>* picture) {
    if (LandmarkModel() == nullptr) {
        return kFaceSdkNotInitialized;
    }
    *picture = FindImage(image);
    return *picture ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

// Fits with two refits from the box that position implies, and calls use only for a plausible
// shape. Exceptions from fitting or from use become kFaceSdkFailed.
std::int32_t UseFaceInRegion(
    FaceImageHandle image, const TFacePosition& position,
    const std::function<void(const cv::Mat& gray, const FaceShape& shape)>& use) {
    if (position.w <= 0) {
        return kFaceSdkInvalidArgument;
    }
    std::shared_ptr<const FaceImage> picture;
    if (const std::int32_t found = FindImageForLandmarks(image, &picture); found != kFaceSdkOk) {
        return found;
    }
    try {
        const cv::Mat& gray = picture->Gray();
        const FaceShape shape = FitFace(gray, BoxOfPosition(position), 2).shape;
        if (!IsPlausibleFace(shape, gray.size())) {
            return kFaceSdkFeaturesNotFound;
        }
        use(gray, shape);
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

}  // namespace facesdk

using namespace facesdk;

// Every check runs before the lock, so a rejected call leaves all stored settings unchanged.
std::int32_t FSDK_SetFaceDetectionParameters(bool handleArbitraryRotations,
                                             bool determineFaceRotationAngle,
                                             std::int32_t internalResizeWidth) {
    if (handleArbitraryRotations) {
        return kFaceSdkUnsupportedValue;
    }
    if (internalResizeWidth <= 0) {
        return kFaceSdkInvalidArgument;
    }
    std::lock_guard lock(settingsMutex);
    librarySettings.handleArbitraryRotations = false;
    librarySettings.determineFaceRotationAngle = determineFaceRotationAngle;
    librarySettings.internalResizeWidth = internalResizeWidth;
    return kFaceSdkOk;
}

std::int32_t FSDK_SetFaceDetectionThreshold(std::int32_t threshold) {
    if (threshold <= 0) {
        return kFaceSdkInvalidArgument;
    }
    std::lock_guard lock(settingsMutex);
    librarySettings.threshold = threshold;
    return kFaceSdkOk;
}

// Returns a copy taken under the lock, so a caller never sees a half-written update.
FaceDetectionSettings FSDK_CurrentFaceDetectionSettings() {
    std::lock_guard lock(settingsMutex);
    return librarySettings;
}

// Takes a snapshot, so settings changed during the call do not affect it.
std::int32_t FSDK_DetectFace(FaceImageHandle image, TFacePosition* position) {
    return FSDK_DetectFace(image, FSDK_CurrentFaceDetectionSettings(), position);
}

std::int32_t FSDK_DetectFace(FaceImageHandle image, const FaceDetectionSettings& settings,
                             TFacePosition* position) {
    if (position == nullptr || !ValidSettings(settings)) {
        return kFaceSdkInvalidArgument;
    }
    if (settings.handleArbitraryRotations) {
        return kFaceSdkUnsupportedValue;
    }
    std::shared_ptr<const FaceImage> picture;
    if (const std::int32_t found = FindImageForLandmarks(image, &picture); found != kFaceSdkOk) {
        return found;
    }
    try {
        const cv::Mat& gray = picture->Gray();
        // Candidates whose refined, fitted shape is implausible are skipped; the first plausible
        // one decides the result.
        for (const DetectedFace& face :
             FindFaces(gray, settings.internalResizeWidth, settings.threshold)) {
            const FaceShape shape =
                FitDetectedFace(gray, RefineFace(gray, face, settings.threshold).box).shape;
            if (IsPlausibleFace(shape, gray.size())) {
                *position = PositionOfShape(shape, settings.determineFaceRotationAngle);
                return kFaceSdkOk;
            }
        }
        return kFaceSdkFaceNotFound;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

// *features is written only when the fit succeeds and looks like a face.
std::int32_t FSDK_DetectEyesInRegion(FaceImageHandle image, const TFacePosition& position,
                                     FSDK_Features* features) {
    if (features == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    return UseFaceInRegion(image, position, [&](const cv::Mat&, const FaceShape& shape) {
        *features = FeaturesOfShape(shape);
    });
}

}  // namespace mirun
