// ResizeJPEGStream on a 1280 x 720 camera picture into 600 x 600, against libjpeg-turbo's own
// decode, scale and encode of the same picture: its decoder scales by M/8 steps, so it
// decodes at 4/8 (640 x 360, the nearest step at or above the target) and encodes that at
// quality 95. The station's routine does the same decode and adds the area average down to
// the exact 600 x 338. Medians of 201 runs after 10 warm-up runs.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <QBuffer>
#include <QGuiApplication>

#include "station/ResizeJPEGStream.h"
#include "tests/support/FaceFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 10;
constexpr int kRuns = 201;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Work>
double MedianMicroseconds(Work&& work) {
    for (int i = 0; i < kWarmUp; ++i) {
        work();
    }
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return Median(times);
}

std::string CameraPicture() {
    const QImage frame = mirun::test::FaceFrame(mirun::test::FacePose{});
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    frame.save(&buffer, "JPEG", 95);
    return bytes.toStdString();
}

// libjpeg-turbo alone: decode at 4/8, encode at quality 95.
void TurboScaled(const std::string& jpeg, tjhandle decoder, tjhandle encoder) {
    const tjscalingfactor half{4, 8};
    const int w = TJSCALED(1280, half);
    const int h = TJSCALED(720, half);
    static std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3);
    if (tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                      pixels.data(), w, 0, h, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0) {
        throw std::runtime_error("decode failed");
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder, pixels.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 95, 0) !=
        0) {
        throw std::runtime_error("encode failed");
    }
    tjFree(out);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::string jpeg = CameraPicture();
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();

    const double station = MedianMicroseconds([&] {
        std::string stream = jpeg;
        if (!mirun::ResizeJPEGStream(stream, 600, 600)) {
            throw std::runtime_error("ResizeJPEGStream failed");
        }
    });
    const double turbo = MedianMicroseconds([&] { TurboScaled(jpeg, decoder, encoder); });
    tjDestroy(decoder);
    tjDestroy(encoder);

    std::printf("picture: 1280 x 720 JPEG, %zu bytes, into 600 x 600 (600 x 338)\n", jpeg.size());
    std::printf("ResizeJPEGStream:                    %8.1f us (median of %d)\n", station, kRuns);
    std::printf("libjpeg-turbo decode 4/8 + encode:   %8.1f us (median of %d)\n", turbo, kRuns);
    std::printf("ratio: %.2f (goal: at most 1.2)\n", station / turbo);
    return 0;
}
