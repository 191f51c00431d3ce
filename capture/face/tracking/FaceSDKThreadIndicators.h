#pragma once

#include <cstdint>

namespace mirun {

// The smile and eye-blink indicators of one capture cycle, from the confidences of the frames
// with one tracked face. Comparisons are in the engine's single precision, so a confidence of
// exactly 0.7 is not above 0.7.
class FaceExpressionIndicators {
public:
    // A smile frame counts when it, the one before and the highest so far are all above 0.7;
    // more than 5 counted frames set the indicator; a confidence below 0.1 restarts the
    // count. True when this frame set the indicator.
    bool AddSmile(float confidence);
    // A closed-eye frame counts once the eyes were seen open above 0.9 in the cycle, when it
    // and the one before are below 0.1; more than 5 set the indicator; eyes open above 0.9
    // restart the count. True when this frame set the indicator.
    bool AddEyesOpen(float confidence);
    void Reset() { *this = FaceExpressionIndicators(); }

    std::int32_t SmileFrameCount() const { return smileFrameCount_; }
    std::int32_t ClosedEyeFrameCount() const { return closedEyeFrameCount_; }
    bool SmileDetected() const { return smileDetected_; }
    bool BlinkDetected() const { return blinkDetected_; }

private:
    float highestSmile_ = 0;
    float previousSmile_ = 0;
    float highestEyesOpen_ = 0;
    float previousEyesOpen_ = 0;
    std::int32_t smileFrameCount_ = 0;
    std::int32_t closedEyeFrameCount_ = 0;
    bool smileDetected_ = false;
    bool blinkDetected_ = false;
};

}  // namespace mirun
