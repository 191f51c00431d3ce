// Face tracking on one core: frames per second of the tracking thread's cycle (grab from the
// file camera, feed the tracker, picture for the preview, position, features, expression,
// liveness) on the moving, blinking face at 1280 x 720, and of the bare dlib detection on the
// same frames, downscaled as the tracker's detector sees them. Goal: 30 frames per second.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <QGuiApplication>
#include <QImage>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "capture/face/FaceSDK.h"
#include "capture/face/FaceSDKCameras.h"
#include "tests/support/FaceFixtures.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMeasuredFrames = 300;
constexpr double kGoalFramesPerSecond = 30;
// The video plays far faster than the tracker can follow, so pacing never holds it back.
constexpr double kVideoFramesPerSecond = 1000;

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
        for (int i = 0; i < test::kMovingFaceFrames; ++i) {
            frames.push_back(ToBgr(test::SceneFrame(test::FaceScene::MovingBlinking, i)));
            writer.write(frames.back());
        }
    }
    ::setenv(facesdk::kFileCameraVariable, video.c_str(), 1);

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
    // The tracking thread's parameters.
    FSDK_SetTrackerMultipleParameters(tracker,
                                      "RecognizeFaces=false; HandleArbitraryRotations=false; "
                                      "DetermineFaceRotationAngle=false; "
                                      "InternalResizeWidth=100; FaceDetectionThreshold=5;",
                                      &errorPosition);
    FSDK_SetTrackerParameter(tracker, "DetectLiveness", "true");
    FSDK_SetTrackerParameter(tracker, "SmoothAttributeLiveness", "true");
    FSDK_SetTrackerParameter(tracker, "AttributeLivenessSmoothingAlpha", "1");
    FSDK_SetTrackerParameter(tracker, "LivenessFramesCount", "15");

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
                float smile = 0, eyesOpen = 0, liveness = 0;
                FSDK_GetTrackerFacePosition(tracker, 0, ids[0], &position);
                FSDK_GetTrackerFacialFeatures(tracker, 0, ids[0], &features);
                FSDK_DetectFacialAttributeUsingFeatures(image, features, "Expression", values,
                                                        sizeof values);
                FSDK_GetValueConfidence(values, "Smile", &smile);
                FSDK_GetValueConfidence(values, "EyesOpen", &eyesOpen);
                FSDK_DetectFacialAttributeUsingFeatures(image, features, "Liveness", values,
                                                        sizeof values);
                FSDK_GetValueConfidence(values, "Liveness", &liveness);
            }
            FSDK_FreeImage(image);
        }
        return singleFaces;
    };
    cycle(test::kMovingFaceFrames);  // warm-up: one round
    const auto trackingStart = Clock::now();
    const int singleFaces = cycle(kMeasuredFrames);
    const double trackingSeconds = Seconds(Clock::now() - trackingStart);
    FSDK_CloseVideoCamera(camera);
    FSDK_FreeTracker(tracker);

    // The bare detector on the same frames: grey, scaled to the tracker's detection width.
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    const double scale = static_cast<double>(kMinimumDetectionWidth) / test::kFaceFrameWidth;
    const auto detect = [&](int count) {
        int found = 0;
        for (int i = 0; i < count; ++i) {
            cv::Mat gray, small;
            cv::cvtColor(frames[static_cast<std::size_t>(i) % frames.size()], gray,
                         cv::COLOR_BGR2GRAY);
            cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
            found += static_cast<int>(detector(dlib::cv_image<unsigned char>(small)).size());
        }
        return found;
    };
    detect(test::kMovingFaceFrames);
    const auto detectionStart = Clock::now();
    const int detections = detect(kMeasuredFrames);
    const double detectionSeconds = Seconds(Clock::now() - detectionStart);

    const double trackingRate = kMeasuredFrames / trackingSeconds;
    const double detectionRate = kMeasuredFrames / detectionSeconds;
    std::printf("face tracking on core %d, %d frames of %dx%d (%d with one face)\n", core,
                kMeasuredFrames, test::kFaceFrameWidth, test::kFaceFrameHeight, singleFaces);
    std::printf(
        "  tracker cycle (grab, feed, bitmap, features, attributes, liveness): "
        "%.1f fps (%.2f ms a frame)\n",
        trackingRate, 1000 * trackingSeconds / kMeasuredFrames);
    std::printf("  bare dlib detection at %d px wide (%d faces): %.1f fps (%.2f ms a frame)\n",
                kMinimumDetectionWidth, detections, detectionRate,
                1000 * detectionSeconds / kMeasuredFrames);
    std::printf("  tracker / bare detection: %.2f\n", trackingRate / detectionRate);
    std::printf("  goal %.0f fps: %s\n", kGoalFramesPerSecond,
                trackingRate >= kGoalFramesPerSecond ? "met" : "NOT met");
    return trackingRate >= kGoalFramesPerSecond ? 0 : 1;
}
