/*
 * Shrinks or fits a JPEG held in a ByteString to a box, in place. FittedJpegSize picks the output
 * size from one side of the box and the picture's aspect ratio. DecodeScaling picks the smallest
 * libjpeg-turbo decode scaling that is still at least that size. AreaScale then averages the
 * decoded RGB down to the exact size, and the result is encoded again at quality 95 with 4:2:0
 * subsampling. On any failure the stream is left as it was, an error line is logged and false is
 * returned.
 */
#include "station/ResizeJPEGStream.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ApplicationSupport/LogSession.h"

namespace mirun {
namespace {

constexpr int kQuality = 95;
constexpr int kChannels = 3;

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// nearbyint follows the default rounding mode, which rounds halves to even (2.5 gives 2, 3.5 gives
// 4); the floor of 1 keeps a very thin picture from getting a zero side.
int RoundHalfEven(double value) {
    return std::max(1, static_cast<int>(std::nearbyint(value)));
}

// One output pixel's share of the input pixels along one axis: from first, with the weights
// of each (fixed point, summing to 1 << 16).
struct Span {
    int first = 0;
    std::vector<int> weights;
};

// Example: source 5 and target 2 give scale 2.5. Output 0 covers 0 to 2.5: pixels 0, 1 and 2 with
// covers 1, 1 and 0.5, so weights 26214, 26214 and 13107, and the leftover 1 goes to pixel 0.
// Output 1 covers pixels 2 to 4 the same way.
std::vector<Span> AreaSpans(int source, int target) {
    std::vector<Span> spans(static_cast<std::size_t>(target));
    const double scale = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        const double from = i * scale;
        // The clamp stops floating error from pushing the last span past the source edge.
        const double to = std::min<double>(source, (i + 1) * scale);
        Span& span = spans[static_cast<std::size_t>(i)];
        span.first = static_cast<int>(from);
        // ceil(to) - 1 is the last pixel the span touches; the min keeps it inside the picture.
        const int last = std::min(source - 1, static_cast<int>(std::ceil(to)) - 1);
        int assigned = 0;
        for (int p = span.first; p <= last; ++p) {
            const double cover = std::min<double>(p + 1, to) - std::max<double>(p, from);
            const int weight = static_cast<int>(std::lround(cover / (to - from) * 65536));
            span.weights.push_back(weight);
            assigned += weight;
        }
        // Rounding leftovers go to the first pixel, so a flat picture stays flat.
        span.weights.front() += 65536 - assigned;
    }
    return spans;
}

// Area-averaging stretch of an RGB picture: each output pixel is the mean of the input area it
// covers, partial pixels weighted by their share.
std::vector<unsigned char> AreaScale(const std::vector<unsigned char>& source, int sw, int sh,
                                     int tw, int th) {
    const std::vector<Span> columns = AreaSpans(sw, tw);
    const std::vector<Span> rows = AreaSpans(sh, th);
    // Horizontal pass into 32-bit sums, then vertical.
    std::vector<std::uint32_t> wide(static_cast<std::size_t>(tw) * sh * kChannels);
    for (int y = 0; y < sh; ++y) {
        const unsigned char* in = source.data() + static_cast<std::size_t>(y) * sw * kChannels;
        std::uint32_t* out = wide.data() + static_cast<std::size_t>(y) * tw * kChannels;
        for (int x = 0; x < tw; ++x) {
            const Span& span = columns[static_cast<std::size_t>(x)];
            std::uint32_t sum[kChannels] = {0, 0, 0};
            const unsigned char* pixel = in + static_cast<std::size_t>(span.first) * kChannels;
            for (const int weight : span.weights) {
                for (int c = 0; c < kChannels; ++c) {
                    sum[c] +=
                        static_cast<std::uint32_t>(pixel[c]) * static_cast<std::uint32_t>(weight);
                }
                pixel += kChannels;
            }
            for (int c = 0; c < kChannels; ++c) {
                // Weights sum to 65536, so a sum is at most 255 × 65536; shifting by 8 with
                // rounding keeps the value × 256 (8.8 fixed point).
                out[x * kChannels + c] = (sum[c] + 128) >> 8;  // 8.8 fixed point
            }
        }
    }
    std::vector<unsigned char> scaled(static_cast<std::size_t>(tw) * th * kChannels);
    const std::size_t rowLength = static_cast<std::size_t>(tw) * kChannels;
    // 64-bit sums are needed because values up to 255 × 256, times weights summing to 65536, reach
    // 255 × 2^24.
    std::vector<std::uint64_t> sum(rowLength);
    for (int y = 0; y < th; ++y) {
        const Span& span = rows[static_cast<std::size_t>(y)];
        std::fill(sum.begin(), sum.end(), 0);
        int row = span.first;
        for (const int weight : span.weights) {
            const std::uint32_t* in = wide.data() + static_cast<std::size_t>(row) * rowLength;
            for (std::size_t i = 0; i < rowLength; ++i) {
                sum[i] += static_cast<std::uint64_t>(in[i]) * static_cast<std::uint64_t>(weight);
            }
            ++row;
        }
        unsigned char* out = scaled.data() + static_cast<std::size_t>(y) * rowLength;
        for (std::size_t i = 0; i < rowLength; ++i) {
            // The total scaling is 2^8 × 2^16 = 2^24. Adding 2^23 before the shift rounds to
            // nearest, and the min caps the result at 255.
            out[i] = static_cast<unsigned char>(
                std::min<std::uint64_t>(255, (sum[i] + (1u << 23)) >> 24));
        }
    }
    return scaled;
}

// The smallest decoder scaling (an M/8 step libjpeg-turbo decodes to directly) that still
// gives at least the target size: a cheaper start for the area average.
tjscalingfactor DecodeScaling(int w, int h, int tw, int th) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        // Factors above one would enlarge the picture while decoding, so they are skipped.
        if (f.num > f.denom) {
            continue;
        }
        // Fractions are compared by cross-multiplying. Example: 4000×3000 to 800×600 picks 1/4
        // (1000×750) over 1/8 (500×375, too small). TJSCALED rounds up.
        if (TJSCALED(w, f) >= tw && TJSCALED(h, f) >= th &&
            f.num * best.denom < best.num * f.denom) {
            best = f;
        }
    }
    // 1/1, a full-size decode, when no smaller factor reaches the target.
    return best;
}

}  // namespace

JpegSize FittedJpegSize(int w, int h, int Width, int Height) {
    // A portrait or square picture fits by height, unless Height is 0. Example: 3000×4000 with
    // Height 600 gives 450×600, and 4000×3000 with Width 800 gives 800×600. The other side of the
    // box is not consulted.
    if (w <= h && Height != 0) {
        return {RoundHalfEven(static_cast<double>(Height) * w / h), Height};
    }
    return {Width, RoundHalfEven(static_cast<double>(Width) * h / w)};
}

bool ResizeJPEGStream(ByteString& Stream, int Width, int Height) {
    TjHandle decoder(tjInitDecompress());
    int w = 0;
    int h = 0;
    int subsampling = 0;
    int colourspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Stream.data());
    if (!decoder || Stream.empty() ||
        tjDecompressHeader3(decoder.get(), bytes, static_cast<unsigned long>(Stream.size()), &w, &h,
                            &subsampling, &colourspace) != 0 ||
        w <= 0 || h <= 0) {
        MainLog().Error("ResizeJPEGStream : not a JPEG picture");
        return false;
    }
    const bool byHeight = w <= h && Height != 0;
    // The side that FittedJpegSize will use must be positive; the other side is derived from it.
    if ((byHeight ? Height : Width) <= 0) {
        MainLog().Error("ResizeJPEGStream : empty box");
        return false;
    }
    const JpegSize target = FittedJpegSize(w, h, Width, Height);
    const tjscalingfactor scaling = DecodeScaling(w, h, target.width, target.height);
    const int dw = TJSCALED(w, scaling);
    const int dh = TJSCALED(h, scaling);
    // Pitch 0 below means tightly packed rows, dw × 3 bytes each, which matches this size.
    std::vector<unsigned char> decoded(static_cast<std::size_t>(dw) * dh * kChannels);
    if (tjDecompress2(decoder.get(), bytes, static_cast<unsigned long>(Stream.size()),
                      decoded.data(), dw, 0, dh, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0) {
        MainLog().Error(std::string("ResizeJPEGStream : ") + tjGetErrorStr2(decoder.get()));
        return false;
    }
    // When the decoder's scaling already hit the exact size, the decoded pixels are used as they
    // are.
    const std::vector<unsigned char> scaled =
        dw == target.width && dh == target.height
            ? decoded
            : AreaScale(decoded, dw, dh, target.width, target.height);

    TjHandle encoder(tjInitCompress());
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // Given a null buffer, tjCompress2 allocates one of the needed size itself; tjFree releases it
    // on both paths.
    if (!encoder || tjCompress2(encoder.get(), scaled.data(), target.width, 0, target.height,
                                TJPF_RGB, &jpeg, &jpegSize, TJSAMP_420, kQuality, 0) != 0) {
        MainLog().Error("ResizeJPEGStream : encoding failed");
        tjFree(jpeg);
        return false;
    }
    // Stream is replaced only after encoding succeeded.
    Stream.assign(reinterpret_cast<const char*>(jpeg), jpegSize);
    tjFree(jpeg);
    return true;
}

}  // namespace mirun
