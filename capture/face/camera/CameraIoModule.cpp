// The camera I/O module (built as its own shared library, mirun_camera_io): the only code of
// the station linked with OpenCV's videoio and imgcodecs. The capture library holds this
// file as well, but nothing there refers to it, so no program links it in.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "capture/face/camera/CameraIo.h"

namespace mirun::facesdk {
namespace {

class Capture final : public VideoSource {
public:
    Capture(const std::string& name, int api) {
        try {
            capture_.open(name, api);
        } catch (const cv::Exception&) {
            capture_.release();
        }
    }
    bool IsOpened() const override { return capture_.isOpened(); }
    bool Read(cv::Mat& frame) override {
        try {
            return capture_.read(frame);
        } catch (const cv::Exception&) {
            return false;
        }
    }
    bool Set(int property, double value) override { return capture_.set(property, value); }
    double Get(int property) const override { return capture_.get(property); }

private:
    cv::VideoCapture capture_;
};

class Module final : public CameraIoModule {
public:
    std::unique_ptr<VideoSource> Open(const std::string& name, int api) override {
        return std::make_unique<Capture>(name, api);
    }
    cv::Mat ReadImage(const std::string& file, int flags) override {
        try {
            return cv::imread(file, flags);
        } catch (const cv::Exception&) {
            return {};
        }
    }
};

}  // namespace
}  // namespace mirun::facesdk

extern "C" __attribute__((visibility("default"))) mirun::facesdk::CameraIoModule*
MirunCameraIoModule() {
    static mirun::facesdk::Module module;
    return &module;
}
