#include "station/registration/ResizeJPEGStream.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {
namespace {

constexpr int kQuality = 95;
constexpr int kChannels = 3;

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// One decoder and one encoder per thread: making them costs about as much as the scaling.
void* Decoder() {
    thread_local const TjHandle decoder(tjInitDecompress());
    return decoder.get();
}
void* Encoder() {
    thread_local const TjHandle encoder(tjInitCompress());
    return encoder.get();
}

int RoundHalfEven(double value) {
    return std::max(1, static_cast<int>(std::nearbyint(value)));
}

// Weights are in 1/256: a row pass of 8-bit samples then stays within 16 bits
// (255 * 256 = 65280), twice as many lanes per vector instruction as 32-bit sums.
constexpr std::uint32_t kWeightOne = 256;

// Each output pixel's share of the input pixels along one axis: the first input pixel and the
// weights of it and the taps - 1 pixels after it, in 1/256 (summing to 256). Every output
// pixel has the same number of taps (zero weights fill up), so the loops stay regular.
struct Spans {
    int taps = 1;
    std::vector<int> first;
    std::vector<std::uint16_t> weights;  // taps entries per output pixel
};

Spans AreaSpans(int source, int target) {
    Spans spans;
    spans.first.resize(static_cast<std::size_t>(target));
    const double scale = static_cast<double>(source) / target;
    std::vector<std::vector<std::uint16_t>> all(static_cast<std::size_t>(target));
    for (int i = 0; i < target; ++i) {
        const double from = i * scale;
        const double to = std::min<double>(source, (i + 1) * scale);
        const int first = static_cast<int>(from);
        const int last = std::max(first, std::min(source - 1, static_cast<int>(std::ceil(to)) - 1));
        std::vector<std::uint16_t>& weights = all[static_cast<std::size_t>(i)];
        std::uint32_t assigned = 0;
        for (int p = first; p <= last; ++p) {
            const double cover = std::min<double>(p + 1, to) - std::max<double>(p, from);
            weights.push_back(
                static_cast<std::uint16_t>(std::lround(cover / (to - from) * kWeightOne)));
            assigned += weights.back();
        }
        // Rounding leftovers go to the first pixel, so a flat picture stays flat.
        weights.front() = static_cast<std::uint16_t>(weights.front() + kWeightOne - assigned);
        spans.first[static_cast<std::size_t>(i)] = first;
        spans.taps = std::max(spans.taps, last - first + 1);
    }
    for (int i = 0; i < target; ++i) {
        std::vector<std::uint16_t>& weights = all[static_cast<std::size_t>(i)];
        // The taps of the last pixels may reach past the edge: they start earlier instead.
        int& first = spans.first[static_cast<std::size_t>(i)];
        while (first + spans.taps > source) {
            --first;
            weights.insert(weights.begin(), 0);
        }
        weights.resize(static_cast<std::size_t>(spans.taps), 0);
        spans.weights.insert(spans.weights.end(), weights.begin(), weights.end());
    }
    return spans;
}

// Pixel buffers are written whole before they are read: no zeroing.
template <typename T>
std::unique_ptr<T[]> Buffer(std::size_t size) {
    return std::make_unique_for_overwrite<T[]>(size);
}

// One row of the column pass: Taps fixed at compile time for the common shrinks (0: any).
// Weights sum to 256 and samples are 8.8 fixed point, so a result never exceeds 255.
template <int Channels, int Taps>
void AverageRow(const std::uint16_t* in, const Spans& columns, int tw, unsigned char* out) {
    const std::size_t taps =
        Taps > 0 ? static_cast<std::size_t>(Taps) : static_cast<std::size_t>(columns.taps);
    const std::uint16_t* weight = columns.weights.data();
    for (int x = 0; x < tw; ++x, weight += taps, out += Channels) {
        const std::uint16_t* pixel =
            in + static_cast<std::size_t>(columns.first[static_cast<std::size_t>(x)]) * Channels;
        for (int c = 0; c < Channels; ++c) {
            std::uint32_t value = 1u << 15;  // rounding
            for (std::size_t k = 0; k < taps; ++k) {
                value +=
                    std::uint32_t{pixel[k * Channels + static_cast<std::size_t>(c)]} * weight[k];
            }
            out[c] = static_cast<unsigned char>(value >> 16);
        }
    }
}

// Area-averaging stretch of a picture of Channels interleaved samples per pixel, rows without
// padding: each output pixel is the mean of the input area it covers, partial pixels weighted
// by their share. Columns first (whole rows at a time) into 8.8 fixed point, then rows.
template <int Channels>
void AreaScale(const unsigned char* source, int sw, int sh, unsigned char* target, int tw, int th) {
    const Spans rows = AreaSpans(sh, th);
    const Spans columns = AreaSpans(sw, tw);
    const std::size_t sourceRow = static_cast<std::size_t>(sw) * Channels;
    const auto tall = Buffer<std::uint16_t>(sourceRow * static_cast<std::size_t>(th));
    for (int y = 0; y < th; ++y) {
        const std::uint16_t* weight =
            rows.weights.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rows.taps);
        const unsigned char* in =
            source + static_cast<std::size_t>(rows.first[static_cast<std::size_t>(y)]) * sourceRow;
        std::uint16_t* out = tall.get() + static_cast<std::size_t>(y) * sourceRow;
        const std::uint16_t w0 = weight[0];
        for (std::size_t i = 0; i < sourceRow; ++i) {
            out[i] = static_cast<std::uint16_t>(in[i] * w0);
        }
        for (int k = 1; k < rows.taps; ++k) {
            in += sourceRow;
            const std::uint16_t w = weight[k];
            if (w == 0) {
                continue;
            }
            for (std::size_t i = 0; i < sourceRow; ++i) {
                out[i] = static_cast<std::uint16_t>(out[i] + in[i] * w);
            }
        }
    }
    const std::size_t targetRow = static_cast<std::size_t>(tw) * Channels;
    for (int y = 0; y < th; ++y) {
        const std::uint16_t* in = tall.get() + static_cast<std::size_t>(y) * sourceRow;
        unsigned char* out = target + static_cast<std::size_t>(y) * targetRow;
        switch (columns.taps) {
            case 1:
                AverageRow<Channels, 1>(in, columns, tw, out);
                break;
            case 2:
                AverageRow<Channels, 2>(in, columns, tw, out);
                break;
            case 3:
                AverageRow<Channels, 3>(in, columns, tw, out);
                break;
            default:
                AverageRow<Channels, 0>(in, columns, tw, out);
                break;
        }
    }
}

// The smallest decoder scaling (an M/8 step libjpeg-turbo decodes to directly) that still
// gives at least the target size: a cheaper start for the area average.
tjscalingfactor DecodeScaling(int w, int h, int tw, int th) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) {
            continue;
        }
        if (TJSCALED(w, f) >= tw && TJSCALED(h, f) >= th &&
            f.num * best.denom < best.num * f.denom) {
            best = f;
        }
    }
    return best;
}

// The picture's own colour planes, each scaled on its own and encoded again: no colour
// conversion or chroma resampling either way.
bool ScalePlanes(void* decoder, const unsigned char* bytes, std::size_t size, int subsampling,
                 int dw, int dh, JpegSize target, unsigned char** jpeg, unsigned long* jpegSize) {
    const int planes = subsampling == TJSAMP_GRAY ? 1 : 3;
    std::unique_ptr<unsigned char[]> decoded[3];
    std::unique_ptr<unsigned char[]> scaled[3];
    unsigned char* in[3] = {nullptr, nullptr, nullptr};
    const unsigned char* out[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < planes; ++i) {
        decoded[i] = Buffer<unsigned char>(
            static_cast<std::size_t>(tjPlaneSizeYUV(i, dw, 0, dh, subsampling)));
        in[i] = decoded[i].get();
    }
    if (tjDecompressToYUVPlanes(decoder, bytes, static_cast<unsigned long>(size), in, dw, nullptr,
                                dh, TJFLAG_ACCURATEDCT) != 0) {
        return false;
    }
    for (int i = 0; i < planes; ++i) {
        const int sw = tjPlaneWidth(i, dw, subsampling);
        const int sh = tjPlaneHeight(i, dh, subsampling);
        const int tw = tjPlaneWidth(i, target.width, subsampling);
        const int th = tjPlaneHeight(i, target.height, subsampling);
        if (sw == tw && sh == th) {
            out[i] = in[i];
            continue;
        }
        scaled[i] =
            Buffer<unsigned char>(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));
        AreaScale<1>(in[i], sw, sh, scaled[i].get(), tw, th);
        out[i] = scaled[i].get();
    }
    return tjCompressFromYUVPlanes(Encoder(), out, target.width, nullptr, target.height,
                                   subsampling, jpeg, jpegSize, kQuality, 0) == 0;
}

// Pictures without their own luminance plane (CMYK) go through RGB.
bool ScaleRgb(void* decoder, const unsigned char* bytes, std::size_t size, int dw, int dh,
              JpegSize target, unsigned char** jpeg, unsigned long* jpegSize) {
    const auto decoded = Buffer<unsigned char>(static_cast<std::size_t>(dw) * dh * kChannels);
    if (tjDecompress2(decoder, bytes, static_cast<unsigned long>(size), decoded.get(), dw, 0, dh,
                      TJPF_RGB, TJFLAG_ACCURATEDCT) != 0) {
        return false;
    }
    std::unique_ptr<unsigned char[]> averaged;
    const unsigned char* scaled = decoded.get();
    if (dw != target.width || dh != target.height) {
        averaged = Buffer<unsigned char>(static_cast<std::size_t>(target.width) * target.height *
                                         kChannels);
        AreaScale<kChannels>(decoded.get(), dw, dh, averaged.get(), target.width, target.height);
        scaled = averaged.get();
    }
    return tjCompress2(Encoder(), scaled, target.width, 0, target.height, TJPF_RGB, jpeg, jpegSize,
                       TJSAMP_420, kQuality, 0) == 0;
}

}  // namespace

JpegSize FittedJpegSize(int w, int h, int Width, int Height) {
    if (w <= h && Height != 0) {
        return {RoundHalfEven(static_cast<double>(Height) * w / h), Height};
    }
    return {Width, RoundHalfEven(static_cast<double>(Width) * h / w)};
}

bool ResizeJPEGStream(ByteString& Stream, int Width, int Height) {
    void* const decoder = Decoder();
    int w = 0;
    int h = 0;
    int subsampling = 0;
    int colourspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Stream.data());
    if (decoder == nullptr || Stream.empty() ||
        tjDecompressHeader3(decoder, bytes, static_cast<unsigned long>(Stream.size()), &w, &h,
                            &subsampling, &colourspace) != 0 ||
        w <= 0 || h <= 0) {
        MainLog().Error("ResizeJPEGStream : not a JPEG picture");
        return false;
    }
    const bool byHeight = w <= h && Height != 0;
    if ((byHeight ? Height : Width) <= 0) {
        MainLog().Error("ResizeJPEGStream : empty box");
        return false;
    }
    const JpegSize target = FittedJpegSize(w, h, Width, Height);
    const tjscalingfactor scaling = DecodeScaling(w, h, target.width, target.height);
    const int dw = TJSCALED(w, scaling);
    const int dh = TJSCALED(h, scaling);
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const bool encoded =
        colourspace == TJCS_CMYK || colourspace == TJCS_YCCK
            ? ScaleRgb(decoder, bytes, Stream.size(), dw, dh, target, &jpeg, &jpegSize)
            : ScalePlanes(decoder, bytes, Stream.size(), subsampling, dw, dh, target, &jpeg,
                          &jpegSize);
    if (!encoded) {
        MainLog().Error("ResizeJPEGStream : the picture could not be decoded or encoded");
        tjFree(jpeg);
        return false;
    }
    Stream.assign(reinterpret_cast<const char*>(jpeg), jpegSize);
    tjFree(jpeg);
    return true;
}

}  // namespace mirun
