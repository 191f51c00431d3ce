#pragma once

#include <cstddef>
#include <deque>
#include <optional>

namespace mirun::facesdk {

// Eye ratios relative to the face's open-eye baseline: at or above the first the eyes are
// open; a blink takes them at or below the second.
inline constexpr double kBlinkOpenShare = 0.8;
inline constexpr double kBlinkShutShare = 0.7;

// Frames of one blink, counted back from the frame that saw the eyes open again (0): the last
// open frame before it, the frames it had the eyes lower than open, and the most shut of them.
struct BlinkFrames {
    int openBefore = 0;  // frames back
    int firstLow = 0;
    int lastLow = 0;
    int mostShut = 0;
};

// A blink as people blink: the eye opening falls below a share of the face's own open level and
// comes back, within 60 to 500 ms (2 to 15 frames at 30 frames a second), with the eyes seen
// open before and after. Closing or opening may take a single frame; whether the lid moved or
// a picture changed is for the lid check to judge.
class BlinkDetector {
public:
    // Eyes seen open this many frames in a row before a blink.
    static constexpr int kOpenBefore = 1;
    static constexpr int kShortestLow = 2;
    static constexpr int kLongestLow = 15;

    void Restart();
    // Adds the frame's eye ratio relative to the baseline; a blink that ended on this frame.
    std::optional<BlinkFrames> Add(double relativeRatio);

private:
    int openRun_ = 0;     // open frames in a row
    int openedFrom_ = 0;  // open frames in a row before the current low run
    int lowRun_ = 0;      // frames below open since the eyes were last open
    int mostShutAt_ = 0;  // frames since the most shut frame of the low run
    double mostShut_ = 1;
};

}  // namespace mirun::facesdk
