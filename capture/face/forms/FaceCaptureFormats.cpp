/*
 * Chooses which camera and video format the capture boxes start with, working on format lists and
 * their texts. Formats are matched through the texts VideoFormatText makes, so a saved box text
 * compares equal to a freshly listed one. RestoreCaptureChoice applies the default range, the
 * saved names and the preferred list in a fixed order.
 */
#include "capture/face/forms/FaceCaptureFormats.h"

#include <algorithm>
#include <array>

namespace mirun {
namespace {

// These are in order of preference. Each entry matches a format text by substring, so "1280x720
// 24" finds "1280x720 24 bit".
constexpr std::array<const char*, 6> kPreferredFormats = {
    "1920x1080 24", "1280x960 24", "1280x720 24", "1920x1080 16", "1280x960 16", "1280x720 16",
};

int IndexOf(const std::vector<std::string>& texts, const std::string& text) {
    const auto found = std::find(texts.begin(), texts.end(), text);
    return found == texts.end() ? -1 : static_cast<int>(found - texts.begin());
}

}  // namespace

std::string VideoFormatText(const VideoFormat& format) {
    return std::to_string(format.Width) + "x" + std::to_string(format.Height) + " " +
           std::to_string(format.BitsPerPixel) + " bit";
}

std::vector<std::string> VideoFormatTexts(const std::vector<VideoFormat>& formats) {
    std::vector<std::string> texts;
    texts.reserve(formats.size());
    for (const VideoFormat& format : formats) {
        texts.push_back(VideoFormatText(format));
    }
    return texts;
}

int DefaultVideoFormatIndex(const std::vector<VideoFormat>& formats) {
    int chosen = -1;
    // Each fitting format overwrites the choice, so the last one in range wins: of 640x480 and
    // 1280x720, the latter.
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const VideoFormat& format = formats[i];
        if (format.Width >= 640 && format.Width <= 1280 && format.Height >= 480 &&
            format.Height <= 720) {
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

int PreferredVideoFormatIndex(const std::vector<std::string>& formatTexts) {
    // Preference order is the outer loop, so a 1920x1080 24-bit entry anywhere beats a 1280x960
    // one listed earlier.
    for (const char* preferred : kPreferredFormats) {
        for (std::size_t i = 0; i < formatTexts.size(); ++i) {
            if (formatTexts[i].find(preferred) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

bool IsSupportedCaptureSize(const VideoFormat& format) {
    const std::string size = std::to_string(format.Width) + "x" + std::to_string(format.Height);
    return size == "1280x720" || size == "1280x960" || size == "1920x1080";
}

int FaceBoxPenWidth(const VideoFormat& format) {
    return format.Width == 1920 ? 5 : 3;
}

CaptureChoice RestoreCaptureChoice(std::vector<std::string> cameras,
                                   const VideoFormatLister& formatsOf,
                                   const std::string& savedCamera, const std::string& savedFormat) {
    CaptureChoice choice;
    choice.cameras = std::move(cameras);
    if (choice.cameras.empty()) {
        return choice;
    }
    choice.cameraIndex = 0;
    // The first camera's default stands unless the saved camera or saved format below replaces it.
    choice.formats = formatsOf(choice.cameras.front());
    choice.formatIndex = DefaultVideoFormatIndex(choice.formats);

    if (!savedCamera.empty()) {
        if (const int saved = IndexOf(choice.cameras, savedCamera); saved >= 0) {
            choice.cameraIndex = saved;
        }
    }
    // With cameras "A" and "B" and "B" saved, the index is 1, B's formats are listed and no format
    // is chosen yet; the saved text, then the preferred list, picks one.
    if (choice.cameraIndex > 0) {
        // Another camera's list replaces the first one's, and with it the default choice.
        choice.formats = formatsOf(choice.cameras[choice.cameraIndex]);
        choice.formatIndex = -1;
    }

    const std::vector<std::string> texts = VideoFormatTexts(choice.formats);
    if (!savedFormat.empty()) {
        if (const int saved = IndexOf(texts, savedFormat); saved >= 0) {
            choice.formatIndex = saved;
        }
    }
    if (choice.formatIndex < 0) {
        choice.formatIndex = PreferredVideoFormatIndex(texts);
    }
    return choice;
}

}  // namespace mirun
