#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

// Video capture and picture files. OpenCV's videoio and imgcodecs bring some two hundred
// libraries with them (codecs, GDAL, GStreamer), whose loading took most of the station's
// start: they live in a module of their own, loaded on first use or by PreloadCameraIo.
namespace mirun::facesdk {

// One opened camera or video file: cv::VideoCapture behind the module's wall.
class VideoSource {
public:
    virtual ~VideoSource() = default;
    virtual bool IsOpened() const = 0;
    virtual bool Read(cv::Mat& frame) = 0;
    virtual bool Set(int property, double value) = 0;
    virtual double Get(int property) const = 0;
};

// What the module offers; its entry point "MirunCameraIoModule" returns the one instance.
class CameraIoModule {
public:
    virtual ~CameraIoModule() = default;
    // api: a cv::VideoCaptureAPIs value. Never null; IsOpened() tells whether it opened.
    virtual std::unique_ptr<VideoSource> Open(const std::string& name, int api) = 0;
    // cv::imread; an empty picture when the file cannot be read.
    virtual cv::Mat ReadImage(const std::string& file, int flags) = 0;
};

// The module, loaded once (beside the executable, else where the build put it). Without it
// nothing opens and no picture is read; the failure is logged once.
CameraIoModule& CameraIo();

// Loads the module now, so that the first capture does not wait for it. Any thread.
void PreloadCameraIo();

}  // namespace mirun::facesdk
