#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/camera/CameraIo.h"

namespace mirun {

// A video file or a folder of pictures that stands in for a webcam (facesdk::SetFileCamera). It
// delivers every frame in order, no faster than its frame rate, and starts again after the
// last one, as a camera never runs out of frames.
class FileCamera {
public:
    using Clock = std::chrono::steady_clock;

    // Keeps the pace; tests replace it to see the waits without waiting.
    class Pacer {
    public:
        virtual ~Pacer() = default;
        virtual Clock::time_point Now() = 0;
        virtual void SleepUntil(Clock::time_point when) = 0;
    };
    static std::shared_ptr<Pacer> RealTimePacer();

    // A folder of pictures plays at this rate; a video file at its own (or this one when it
    // states none).
    static constexpr double kDefaultFramesPerSecond = 30;

    // Null when the source has no readable frame.
    static std::unique_ptr<FileCamera> Open(const std::filesystem::path& source,
                                            std::shared_ptr<Pacer> pacer = RealTimePacer());
    // The name the camera list shows for it.
    static std::string CameraName(const std::filesystem::path& source);

    ~FileCamera();
    FileCamera(const FileCamera&) = delete;
    FileCamera& operator=(const FileCamera&) = delete;

    cv::Size FrameSize() const { return size_; }
    double FramesPerSecond() const { return framesPerSecond_; }

    // The next frame (BGR, FrameSize()), once its time has come. False when no frame can be
    // read any more.
    bool Grab(cv::Mat& frame);

private:
    FileCamera() = default;
    bool ReadNext(cv::Mat& frame);
    bool ReadVideoFrame(cv::Mat& frame);
    bool ReadPictureFrame(cv::Mat& frame);

    std::filesystem::path source_;
    std::vector<std::filesystem::path> pictures_;  // empty for a video file
    std::size_t nextPicture_ = 0;
    std::unique_ptr<facesdk::VideoSource> video_;
    cv::Mat firstFrame_;  // read while opening, delivered by the first grab
    cv::Size size_;
    double framesPerSecond_ = kDefaultFramesPerSecond;
    std::shared_ptr<Pacer> pacer_;
    bool started_ = false;
    Clock::time_point nextDue_;
};

}  // namespace mirun
