#pragma once

#include <functional>
#include <string>
#include <vector>

#include "capture/face/library/FaceSDKTypes.h"

// Which camera and video format the live capture frame offers and starts with.
namespace mirun {

// "1280x720 24 bit": how the size box lists a format.
std::string VideoFormatText(const VideoFormat& format);
std::vector<std::string> VideoFormatTexts(const std::vector<VideoFormat>& formats);

// The last format from 640 x 480 up to 1280 x 720, or -1.
int DefaultVideoFormatIndex(const std::vector<VideoFormat>& formats);

// The first listed text holding the best of the sizes the capture prefers, or -1.
int PreferredVideoFormatIndex(const std::vector<std::string>& formatTexts);

// The frame captures at 1280x720, 1280x960 and 1920x1080 only.
bool IsSupportedCaptureSize(const VideoFormat& format);

// The box pen is wider on a 1920-pixel picture.
int FaceBoxPenWidth(const VideoFormat& format);

// What the two boxes show at creation: the cameras, the formats of the chosen camera and the
// chosen indexes (-1: nothing chosen).
struct CaptureChoice {
    std::vector<std::string> cameras;
    int cameraIndex = -1;
    std::vector<VideoFormat> formats;
    int formatIndex = -1;
};

using VideoFormatLister = std::function<std::vector<VideoFormat>(const std::string& cameraName)>;

// The first camera with its default format, then the saved camera (when listed) and the saved
// format text (when listed), then the preferred sizes when still nothing is chosen.
CaptureChoice RestoreCaptureChoice(std::vector<std::string> cameras,
                                   const VideoFormatLister& formatsOf,
                                   const std::string& savedCamera, const std::string& savedFormat);

}  // namespace mirun
