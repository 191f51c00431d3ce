// Face tracking on one core, on the live head at 1280 x 720. First the tracking thread's whole
// cycle (grab from the file camera, feed the tracker, picture for the preview, position,
// features, expression, liveness) against the goal of 30 frames per second. Then the tracker
// against the same work done bare with dlib and OpenCV on the same frames: the same grey
// conversion and smoothing, the same searches (whole picture or near the face, frame by
// frame as the tracker made them) and the same number of landmark fits, each frame right
// after the tracker's. Their ratio is what the library adds: bookkeeping, refits' choices,
// liveness, attributes.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/serialize.h>
#include <QGuiApplication>
#include <QImage>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "capture/face/camera/FaceSDKCameras.h"
#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKDetection.h"
#include "capture/face/library/FaceSDKEngine.h"
#include "capture/face/liveness/FaceSDKLivenessScore.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/face/FaceFixtures.h"
#include "tools/standin/face/LiveHeadFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMeasuredFrames = 300;
constexpr double kGoalFramesPerSecond = 30;
// The video plays far faster than the tracker can follow, so pacing never holds it back.
constexpr double kVideoFramesPerSecond = 1000;

constexpr const char* kLandmarkModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
// The tracking thread's parameters.
constexpr const char* kThreadTrackerText =
    "RecognizeFaces=false; HandleArbitraryRotations=false; DetermineFaceRotationAngle=false; "
    "InternalResizeWidth=100; FaceDetectionThreshold=5;";
constexpr std::pair<const char*, const char*> kThreadTrackerParameters[] = {
    {"DetectLiveness", "true"},
    {"SmoothAttributeLiveness", "true"},
    {"AttributeLivenessSmoothingAlpha", "1"},
    {"LivenessFramesCount", "15"}};

// Rounds of the measured frames, tracker and bare.
constexpr int kRounds = 5;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Stays on the core it started on.
int PinToOneCore() {
    const int core = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
    return core;
}

cv::Mat ToBgr(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                       static_cast<std::size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

bool Check(std::int32_t code, const char* what) {
    if (code != mirun::kFaceSdkOk) {
        std::fprintf(stderr, "%s failed: %d (%s)\n", what, code,
                     std::string(mirun::FaceSdkCodeText(code)).c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mirun;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const int core = PinToOneCore();
    if (!Check(FSDK_Initialize(), "FSDK_Initialize")) {
        return 1;
    }

    // One round of the moving face as a video file for the file camera.
    test::TempDir dir;
    const std::filesystem::path video = dir / "moving_face.avi";
    std::vector<cv::Mat> frames;
    {
        cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                               kVideoFramesPerSecond,
                               cv::Size(test::kFaceFrameWidth, test::kFaceFrameHeight));
        for (int i = 0; i < test::kLiveHeadFrames; ++i) {
            frames.push_back(ToBgr(test::LiveHeadFrame(i)));
            writer.write(frames.back());
        }
    }
    facesdk::SetFileCamera(video);

    std::vector<std::string> cameras;
    std::int32_t cameraCount = 0;
    FaceCameraHandle camera = -1;
    FaceTrackerHandle tracker = -1;
    std::int32_t errorPosition = 0;
    if (!Check(FSDK_GetCameraList(&cameras, &cameraCount), "FSDK_GetCameraList") ||
        cameras.empty() || !Check(FSDK_OpenVideoCamera(cameras.back(), &camera), "open") ||
        !Check(FSDK_CreateTracker(&tracker), "FSDK_CreateTracker")) {
        return 1;
    }
    FSDK_SetTrackerMultipleParameters(tracker, kThreadTrackerText, &errorPosition);
    for (const auto& [name, value] : kThreadTrackerParameters) {
        FSDK_SetTrackerParameter(tracker, name, value);
    }

    const auto cycle = [&](int count) {
        int singleFaces = 0;
        for (int i = 0; i < count; ++i) {
            FaceImageHandle image = 0;
            if (!Check(FSDK_GrabFrame(camera, &image), "FSDK_GrabFrame")) {
                std::exit(1);
            }
            std::int64_t faceCount = 0;
            std::int64_t ids[256];
            FSDK_FeedFrame(tracker, 0, image, &faceCount, ids, sizeof ids);
            QImage bitmap;
            FSDK_SaveImageToHBitmap(image, &bitmap);
            if (faceCount == 1) {
                ++singleFaces;
                TFacePosition position;
                FSDK_Features features;
                char values[1024];
                float smile = 0, eyesOpen = 0;
                facesdk::LivenessEvidence liveness;
                FSDK_GetTrackerFacePosition(tracker, 0, ids[0], &position);
                FSDK_GetTrackerFacialFeatures(tracker, 0, ids[0], &features);
                FSDK_DetectFacialAttributeUsingFeatures(image, features, "Expression", values,
                                                        sizeof values);
                FSDK_GetValueConfidence(values, "Smile", &smile);
                FSDK_GetValueConfidence(values, "EyesOpen", &eyesOpen);
                FSDK_DetectFacialAttributeUsingFeatures(image, features, "Liveness", values,
                                                        sizeof values);
                facesdk::GetTrackedLivenessEvidence(tracker, 0, ids[0], &liveness);
            }
            FSDK_FreeImage(image);
        }
        return singleFaces;
    };
    cycle(test::kLiveHeadFrames);  // warm-up: one round
    const auto trackingStart = Clock::now();
    const int singleFaces = cycle(kMeasuredFrames);
    const double trackingSeconds = Seconds(Clock::now() - trackingStart);
    FSDK_CloseVideoCamera(camera);
    FSDK_FreeTracker(tracker);

    // The tracker alone, frame by frame, with the work it did on each frame.
    struct FrameWork {
        facesdk::FaceWork work;
        cv::Rect2f box;  // of the tracked face after the frame
    };
    FSDK_CreateTracker(&tracker);
    FSDK_SetTrackerMultipleParameters(tracker, kThreadTrackerText, &errorPosition);
    for (const auto& [name, value] : kThreadTrackerParameters) {
        FSDK_SetTrackerParameter(tracker, name, value);
    }
    // One frame fed to the tracker: how long it took and the work it did.
    const auto feed = [&](int i, FrameWork& frame) {
        const FaceImageHandle image =
            facesdk::AddImage(frames[static_cast<std::size_t>(i) % frames.size()]);
        const facesdk::FaceWork before = facesdk::ThreadFaceWork();
        std::int64_t faceCount = 0;
        std::int64_t ids[256];
        const auto start = Clock::now();
        FSDK_FeedFrame(tracker, 0, image, &faceCount, ids, sizeof ids);
        const Clock::duration spent = Clock::now() - start;
        const facesdk::FaceWork& after = facesdk::ThreadFaceWork();
        frame = {
            {after.wholePictureSearches - before.wholePictureSearches,
             after.nearSearches - before.nearSearches, after.landmarkFits - before.landmarkFits},
            {}};
        TFacePosition position;
        if (faceCount > 0 &&
            FSDK_GetTrackerFacePosition(tracker, 0, ids[0], &position) == kFaceSdkOk) {
            frame.box = facesdk::BoxOfPosition(position);
        }
        FSDK_FreeImage(image);
        return spent;
    };
    for (int i = 0; i < test::kLiveHeadFrames; ++i) {  // warm-up: one round
        FrameWork ignored;
        feed(i, ignored);
    }

    // The same work bare: dlib's detector and landmark model on the same frame, with the
    // searches and fits the tracker made on it.
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor model;
    dlib::deserialize(kLandmarkModel) >> model;
    // Detector score cut-offs of the thread's thresholds: 5 for the whole picture, one step
    // more lenient (4) near a tracked face.
    constexpr double kWholeAdjust = 0.3, kNearAdjust = 0.15;
    long searches = 0, fits = 0;
    const auto bare = [&](int i, const FrameWork& w, cv::Rect2f& last) {
        const auto start = Clock::now();
        cv::Mat gray, smooth;
        cv::cvtColor(frames[static_cast<std::size_t>(i) % frames.size()], gray, cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(gray, smooth, cv::Size(0, 0), 1.0);
        std::vector<dlib::rectangle> found;
        for (long k = 0; k < w.work.wholePictureSearches; ++k) {
            const double scale = facesdk::WholePictureScale(smooth.size(), 100);
            cv::Mat small;
            cv::resize(smooth, small, cv::Size(), scale, scale, cv::INTER_AREA);
            found = detector(dlib::cv_image<unsigned char>(small), kWholeAdjust);
        }
        for (long k = 0; k < w.work.nearSearches && !last.empty(); ++k) {
            const cv::Rect region = facesdk::NearSearchRegion(smooth.size(), last);
            const double scale = facesdk::NearSearchScale(last);
            cv::Mat near;
            cv::resize(smooth(region), near, cv::Size(), scale, scale,
                       scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
            found = detector(dlib::cv_image<unsigned char>(near), kNearAdjust);
        }
        const dlib::cv_image<unsigned char> picture(smooth);
        const cv::Rect2f box = w.box.empty() ? last : w.box;
        for (long k = 0; k < w.work.landmarkFits; ++k) {
            const dlib::rectangle r(std::lround(box.x), std::lround(box.y),
                                    std::lround(box.x + box.width),
                                    std::lround(box.y + box.height));
            fits += static_cast<long>(model(picture, r).num_parts());
        }
        searches += static_cast<long>(found.size());
        last = box;
        return Clock::now() - start;
    };
    // Frame by frame the tracker and then the same work bare, so that a slower stretch of the
    // machine falls on both alike; the figures are the rounds' medians.
    std::vector<FrameWork> done;
    std::vector<double> trackerRounds, bareRounds, ratios;
    for (int round = 0; round < kRounds; ++round) {
        done.assign(kMeasuredFrames, {});
        Clock::duration trackerSpent{}, bareSpent{};
        cv::Rect2f last;
        for (int i = 0; i < kMeasuredFrames; ++i) {
            FrameWork& frame = done[static_cast<std::size_t>(i)];
            trackerSpent += feed(i, frame);
            bareSpent += bare(i, frame, last);
        }
        trackerRounds.push_back(Seconds(trackerSpent));
        bareRounds.push_back(Seconds(bareSpent));
        ratios.push_back(trackerRounds.back() / bareRounds.back());
    }
    FSDK_FreeTracker(tracker);
    const double trackerSeconds = Median(trackerRounds);
    const double bareSeconds = Median(bareRounds);

    facesdk::FaceWork total;
    for (const FrameWork& w : done) {
        total.wholePictureSearches += w.work.wholePictureSearches;
        total.nearSearches += w.work.nearSearches;
        total.landmarkFits += w.work.landmarkFits;
    }
    const double trackingRate = kMeasuredFrames / trackingSeconds;
    std::printf(
        "face tracking on core %d, %d frames of the live head at %dx%d (%d with one face)\n", core,
        kMeasuredFrames, test::kFaceFrameWidth, test::kFaceFrameHeight, singleFaces);
    std::printf(
        "  thread cycle (grab, feed, bitmap, features, attributes, liveness): "
        "%.1f fps (%.2f ms a frame)\n",
        trackingRate, 1000 * trackingSeconds / kMeasuredFrames);
    std::printf(
        "  work per frame: %.2f whole-picture searches, %.2f near searches, %.2f landmark "
        "fits\n",
        static_cast<double>(total.wholePictureSearches) / kMeasuredFrames,
        static_cast<double>(total.nearSearches) / kMeasuredFrames,
        static_cast<double>(total.landmarkFits) / kMeasuredFrames);
    std::printf("  tracker (FSDK_FeedFrame): %.2f ms a frame\n",
                1000 * trackerSeconds / kMeasuredFrames);
    std::printf("  same work bare (dlib, OpenCV): %.2f ms a frame (%ld landmarks)\n",
                1000 * bareSeconds / kMeasuredFrames, fits / kRounds);
    std::printf("  tracker / bare: %.2f (rounds:", Median(ratios));
    for (const double ratio : ratios) {
        std::printf(" %.2f", ratio);
    }
    std::printf(")\n");
    std::printf("  thread cycle / bare: %.2f\n", trackingSeconds / bareSeconds);
    std::printf("  goal %.0f fps: %s\n", kGoalFramesPerSecond,
                trackingRate >= kGoalFramesPerSecond ? "met" : "NOT met");
    return trackingRate >= kGoalFramesPerSecond ? 0 : 1;
}
