/*
 * Builds and compares face templates, fixed-size byte arrays describing a face's texture.
 * MakeFaceTemplate warps the grey picture so both eye centres land at fixed points of a square
 * crop, computes an eight-neighbour local binary pattern code for each inner pixel, and counts the
 * codes' uniform bins per cell of a four-by-four grid. Each cell's square-rooted shares become
 * bytes behind a header holding a tag, the layout sizes, the eye distance and a checksum of the
 * histograms. FSDK_MatchFaces validates both templates, averages the cells' cosine similarities
 * and rescales the mean so kUnrelatedCoefficient gives 0.
 */
#include "capture/face/library/FaceSDKTemplates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKEngine.h"
#include "capture/face/library/FaceSDKLandmarks.h"

namespace mirun {
namespace facesdk {
namespace {

// The first four bytes of every template; IsValidFaceTemplate rejects any array that does not
// start with them.
constexpr std::uint8_t kMagic[4] = {'M', 'F', 'T', 1};
// Where the eye centres land in the crop.
constexpr float kLeftEyeX = 18, kRightEyeX = 46, kEyesY = 22;
// Cells are squares a quarter of the crop side wide, so x / kCellSide and y / kCellSide each run 0
// to 3.
constexpr int kCellSide = kTemplateCropSize / 4;
constexpr std::size_t kPayloadSize = kTemplateCells * kTemplateBins;
// Header plus histograms fill the template exactly, so every payload offset used below stays
// inside it.
static_assert(kTemplateHeaderSize + kPayloadSize == kFaceTemplateSize);
// Cells of two unrelated faces still share this much of their texture statistics; the
// similarity scale starts there.
constexpr double kUnrelatedCoefficient = 0.80;

// Bin of each 8-bit LBP code: the 58 codes with at most two 0/1 changes around the circle get
// bins 0-57, all others share bin 58; bins 59-63 stay empty.
const std::array<std::uint8_t, 256>& UniformBins() {
    // XOR with the code rotated left by one sets a bit wherever two neighbouring bits differ,
    // counting 0/1 changes around the circle. Uniform codes get bins in increasing code order:
    // codes 0 to 4 get bins 0 to 4, while code 5 (binary 101) has four changes and goes to bin 58.
    static const auto bins = [] {
        std::array<std::uint8_t, 256> table{};
        std::uint8_t next = 0;
        for (unsigned code = 0; code < 256; ++code) {
            const unsigned rotated = ((code << 1) | (code >> 7)) & 0xFF;
            table[code] = std::popcount(code ^ rotated) <= 2 ? next++ : 58;
        }
        return table;
    }();
    return bins;
}

// Covers the histogram bytes only; the header's layout bytes are checked by value in
// IsValidFaceTemplate.
std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

}  // namespace

cv::Mat AlignedFaceCrop(const cv::Mat& gray, const FaceShape& shape) {
    const cv::Point2f left = EyeCentre(shape, landmark::kLeftEye);
    const cv::Point2f right = EyeCentre(shape, landmark::kRightEye);
    const cv::Point2f eyeLine = right - left;
    // Keeps the scale finite when both eye centres coincide.
    const double length = std::max(1e-3, cv::norm(eyeLine));
    // The similarity that turns the eye line level and gives it its length in the crop.
    const double k = (kRightEyeX - kLeftEyeX) / length;
    // c and s are the scale times the cosine and sine of the eye line's angle, so the matrix
    // rotates the line level and scales it to 28 pixels. Eyes at (100,200) and (156,200): length
    // 56, k = 0.5, c = 0.5, s = 0, offsets -32 and -78, so the right eye lands at (46,22) and the
    // left at (18,22).
    const double c = k * eyeLine.x / length;
    const double s = k * eyeLine.y / length;
    const cv::Matx23d transform(c, s, kLeftEyeX - (c * left.x + s * left.y),  //
                                -s, c, kEyesY - (-s * left.x + c * left.y));
    cv::Mat crop;
    // Parts of the crop beyond the picture repeat its edge: nothing is read outside it.
    cv::warpAffine(gray, crop, transform, cv::Size(kTemplateCropSize, kTemplateCropSize),
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return crop;
}

FSDK_FaceTemplate MakeFaceTemplate(const cv::Mat& gray, const FaceShape& shape) {
    const cv::Mat crop = AlignedFaceCrop(gray, shape);
    const auto& bins = UniformBins();
    std::array<std::array<int, kTemplateBins>, kTemplateCells> counts{};
    static constexpr int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static constexpr int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    // The crop's outermost rows and columns are skipped so all eight neighbours are inside it;
    // those pixels are counted in no cell.
    for (int y = 1; y < kTemplateCropSize - 1; ++y) {
        for (int x = 1; x < kTemplateCropSize - 1; ++x) {
            const std::uint8_t centre = crop.at<std::uint8_t>(y, x);
            unsigned code = 0;
            for (int k = 0; k < 8; ++k) {
                // Bit k is set when neighbour k is at least as bright as the centre; the
                // neighbours go round clockwise from the top left, so neighbouring bits are
                // neighbouring pixels, as the uniform-code test needs.
                code |= (crop.at<std::uint8_t>(y + dy[k], x + dx[k]) >= centre ? 1u : 0u) << k;
            }
            const int cell = (y / kCellSide) * 4 + x / kCellSide;
            ++counts[static_cast<std::size_t>(cell)][bins[code]];
        }
    }
    FSDK_FaceTemplate result{};
    std::memcpy(result.data(), kMagic, sizeof kMagic);
    // The layout sizes are stored in the header so a template made with another layout fails
    // validation instead of being compared bin by bin.
    result[4] = kTemplateCells;
    result[5] = kTemplateBins;
    result[6] = kTemplateCropSize;
    for (std::size_t cell = 0; cell < counts.size(); ++cell) {
        int total = 0;
        for (const int count : counts[cell]) {
            total += count;
        }
        for (std::size_t bin = 0; bin < kTemplateBins; ++bin) {
            // The square root lifts small shares more than large ones: a share of 0.25 becomes 255
            // * 0.5, rounded to 128. A cell with no counts gives all zeros.
            const double share = total > 0 ? static_cast<double>(counts[cell][bin]) / total : 0;
            result[kTemplateHeaderSize + cell * kTemplateBins + bin] =
                static_cast<std::uint8_t>(std::lround(255 * std::sqrt(share)));
        }
    }
    const auto eyeDistance = static_cast<float>(cv::norm(EyeLine(shape)));
    // Copied byte by byte, so the float and the checksum need no alignment in the array.
    std::memcpy(result.data() + 8, &eyeDistance, sizeof eyeDistance);
    const std::uint32_t checksum = Checksum(result.data() + kTemplateHeaderSize, kPayloadSize);
    std::memcpy(result.data() + 12, &checksum, sizeof checksum);
    return result;
}

bool IsValidFaceTemplate(const FSDK_FaceTemplate& t) {
    std::uint32_t checksum = 0;
    std::memcpy(&checksum, t.data() + 12, sizeof checksum);
    return std::memcmp(t.data(), kMagic, sizeof kMagic) == 0 && t[4] == kTemplateCells &&
           t[5] == kTemplateBins && t[6] == kTemplateCropSize &&
           checksum == Checksum(t.data() + kTemplateHeaderSize, kPayloadSize);
}

}  // namespace facesdk

using namespace facesdk;

std::int32_t FSDK_GetFaceTemplateInRegion(FaceImageHandle image, const TFacePosition& position,
                                          FSDK_FaceTemplate* faceTemplate) {
    if (faceTemplate == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    // The template is written from inside the callback, so it is set only when UseFaceInRegion
    // gets as far as calling it; otherwise its code is returned and the template is left as it
    // was.
    return UseFaceInRegion(image, position, [&](const cv::Mat& gray, const FaceShape& shape) {
        *faceTemplate = MakeFaceTemplate(gray, shape);
    });
}

std::int32_t FSDK_MatchFaces(const FSDK_FaceTemplate& first, const FSDK_FaceTemplate& second,
                             float* similarity) {
    if (similarity == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    // On an invalid template the similarity is left unwritten.
    if (!IsValidFaceTemplate(first) || !IsValidFaceTemplate(second)) {
        return kFaceSdkInvalidTemplate;
    }
    double sum = 0;
    for (std::size_t cell = 0; cell < kTemplateCells; ++cell) {
        double dot = 0, a2 = 0, b2 = 0;
        for (std::size_t bin = 0; bin < kTemplateBins; ++bin) {
            const double a = first[kTemplateHeaderSize + cell * kTemplateBins + bin];
            const double b = second[kTemplateHeaderSize + cell * kTemplateBins + bin];
            dot += a * b;
            a2 += a * a;
            b2 += b * b;
        }
        // A cell whose histogram is all zeros in either template scores 0 and pulls the mean down.
        sum += a2 > 0 && b2 > 0 ? dot / std::sqrt(a2 * b2) : 0;
    }
    // A mean cosine of 0.90 gives (0.90 - 0.80) / 0.20 = 0.5; any mean at or below 0.80 clamps to
    // 0, and identical histograms give 1.
    const double coefficient = sum / kTemplateCells;
    *similarity = static_cast<float>(
        std::clamp((coefficient - kUnrelatedCoefficient) / (1 - kUnrelatedCoefficient), 0.0, 1.0));
    return kFaceSdkOk;
}

}  // namespace mirun
