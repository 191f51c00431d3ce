/*
 * Plays a video file or a sorted folder of pictures as an endless camera stream. Open works out
 * which kind the source is, then reads one frame to learn the frame size and keeps that frame for
 * the first Grab. Grab paces delivery through the Pacer, then takes the kept frame or the next one
 * from ReadNext, which dispatches on whether pictures_ is empty. A video that ends is reopened
 * from the start and the picture list wraps round, so frames run out only when the source can no
 * longer be read at all.
 */
#include "capture/face/camera/FileCamera.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace mirun {
namespace {

// Pacer for real use: the steady clock and a real sleep.
class RealTime final : public FileCamera::Pacer {
public:
    FileCamera::Clock::time_point Now() override { return FileCamera::Clock::now(); }
    void SleepUntil(FileCamera::Clock::time_point when) override {
        std::this_thread::sleep_until(when);
    }
};

// Case-insensitive extension check: "A.JPG" and "a.jpg" both count as pictures.
bool IsPictureFile(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png" ||
           extension == ".bmp";
}

// The error_code overloads make a folder that cannot be opened yield an empty list instead of
// throwing; sorting by path fixes the playing order, so "01.png" comes before "02.png".
std::vector<std::filesystem::path> PicturesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> pictures;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && IsPictureFile(entry.path())) {
            pictures.push_back(entry.path());
        }
    }
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

// FFmpeg reads every common video file; OpenCV's own reader the MJPEG AVI files it writes.
// The other back-ends are left out: GStreamer takes seconds to give up on a file it cannot
// play, and the picture-sequence reader takes "%d" in a name for a frame number.
bool OpenVideo(std::unique_ptr<facesdk::VideoSource>& video, const std::filesystem::path& file) {
    // FFmpeg is tried first, then OpenCV's MJPEG reader; the first that opens wins, and if neither
    // does, video is left null.
    for (const int backend : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG}) {
        video = facesdk::CameraIo().Open(file.string(), backend);
        if (video->IsOpened()) {
            return true;
        }
    }
    video.reset();
    return false;
}

}  // namespace

std::shared_ptr<FileCamera::Pacer> FileCamera::RealTimePacer() {
    return std::make_shared<RealTime>();
}

// "clip.mp4" gives "File Camera (clip.mp4)"; for "/pics/" the file name is empty, so the folder
// name is used instead, giving "File Camera (pics)".
std::string FileCamera::CameraName(const std::filesystem::path& source) {
    std::filesystem::path name = source.filename();
    if (name.empty()) {
        name = source.parent_path().filename();  // a folder given with a trailing slash
    }
    return "File Camera (" + name.string() + ")";
}

std::unique_ptr<FileCamera> FileCamera::Open(const std::filesystem::path& source,
                                             std::shared_ptr<Pacer> pacer) {
    std::unique_ptr<FileCamera> camera(new FileCamera());
    camera->source_ = source;
    // A null pacer falls back to real time, so Grab can always call pacer_.
    camera->pacer_ = pacer ? std::move(pacer) : RealTimePacer();
    try {
        std::error_code error;
        if (std::filesystem::is_directory(source, error)) {
            camera->pictures_ = PicturesIn(source);
            if (camera->pictures_.empty()) {
                return nullptr;
            }
        } else {
            if (!OpenVideo(camera->video_, source)) {
                return nullptr;
            }
            // A rate that is zero, negative, NaN or infinite keeps the 30 frames-a-second default.
            const double rate = camera->video_->Get(cv::CAP_PROP_FPS);
            if (std::isfinite(rate) && rate > 0) {
                camera->framesPerSecond_ = rate;
            }
        }
        // One frame is read now to fix FrameSize(); it is kept so that the first Grab delivers it
        // rather than losing it.
        cv::Mat first;
        if (!camera->ReadNext(first) || first.empty()) {
            return nullptr;
        }
        camera->size_ = first.size();
        camera->firstFrame_ = std::move(first);
        return camera;
    } catch (const std::exception&) {
        return nullptr;
    }
}

FileCamera::~FileCamera() = default;

bool FileCamera::Grab(cv::Mat& frame) {
    // Frames come no closer together than the rate allows; a late caller is not made up
    // for with a burst.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / framesPerSecond_));
    // At 30 frames a second the period is about 33.3 ms. A first grab at 0 sets the next due time
    // to 33.3. A call at 10 sleeps until 33.3 and moves it to 66.7. A call at 100 does not sleep,
    // is delivered at 100 and moves it to 133.3.
    const Clock::time_point now = pacer_->Now();
    if (started_ && now < nextDue_) {
        pacer_->SleepUntil(nextDue_);
    }
    const Clock::time_point delivered = started_ ? std::max(now, nextDue_) : now;
    started_ = true;
    nextDue_ = delivered + period;
    try {
        cv::Mat next;
        if (!firstFrame_.empty()) {
            next = std::move(firstFrame_);
            firstFrame_.release();
        } else if (!ReadNext(next)) {
            return false;
        }
        // Frames of another size, such as pictures of mixed sizes, are scaled to the first frame's
        // size.
        if (next.size() != size_ && !size_.empty()) {
            cv::resize(next, frame, size_, 0, 0, cv::INTER_AREA);
        } else {
            frame = std::move(next);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool FileCamera::ReadNext(cv::Mat& frame) {
    return pictures_.empty() ? ReadVideoFrame(frame) : ReadPictureFrame(frame);
}

bool FileCamera::ReadVideoFrame(cv::Mat& frame) {
    if (video_ && video_->Read(frame) && !frame.empty()) {
        return true;
    }
    // The end of the video: start it again.
    video_.reset();
    // Reopening loops the video from the start; this gives false only when the file can no longer
    // be opened or read.
    return OpenVideo(video_, source_) && video_->Read(frame) && !frame.empty();
}

bool FileCamera::ReadPictureFrame(cv::Mat& frame) {
    // Unreadable pictures are passed over; one full round without a frame is the end.
    for (std::size_t tried = 0; tried < pictures_.size(); ++tried) {
        const auto& file = pictures_[nextPicture_];
        // The index advances before the read, so a later call resumes after the last picture
        // tried.
        nextPicture_ = (nextPicture_ + 1) % pictures_.size();
        frame = facesdk::CameraIo().ReadImage(file.string(), cv::IMREAD_COLOR);
        if (!frame.empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace mirun
