// ResizeJPEGStream on a 1280 x 720 camera picture into 600 x 600, against libjpeg-turbo's own
// decode, scale and encode of the same picture: its decoder scales by M/8 steps, so it
// decodes at 4/8 (640 x 360, the nearest step at or above the target) and encodes that at
// quality 95. The station's routine does the same decode and adds the area average down to
// the exact 600 x 338. Medians of 201 runs after 10 warm-up runs, in CPU time of the thread
// (other builds and tests share the machine; wall time would measure them too).
#include <time.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include <QBuffer>
#include <QGuiApplication>

#include "station/registration/ResizeJPEGStream.h"
#include "tools/standin/face/FaceFixtures.h"

namespace {

double ThreadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}
constexpr int kWarmUp = 10;
constexpr int kRuns = 201;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The works run in turns, so each sees the same load on the shared machine.
std::vector<double> MedianMicroseconds(const std::vector<std::function<void()>>& works) {
    std::vector<std::vector<double>> times(works.size());
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        for (std::size_t w = 0; w < works.size(); ++w) {
            const double start = ThreadCpuMicroseconds();
            works[w]();
            if (i >= kWarmUp) {
                times[w].push_back(ThreadCpuMicroseconds() - start);
            }
        }
    }
    std::vector<double> medians;
    for (const auto& t : times) {
        medians.push_back(Median(t));
    }
    return medians;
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

    const std::vector<double> medians = MedianMicroseconds({
        [&] {
            std::string stream = jpeg;
            if (!mirun::ResizeJPEGStream(stream, 600, 600)) {
                throw std::runtime_error("ResizeJPEGStream failed");
            }
        },
        // The same routine where the decoder's 4/8 step already is the target: no average.
        [&] {
            std::string stream = jpeg;
            mirun::ResizeJPEGStream(stream, 640, 640);
        },
        [&] { TurboScaled(jpeg, decoder, encoder); },
    });
    const double station = medians[0];
    const double noAverage = medians[1];
    const double turbo = medians[2];
    tjDestroy(decoder);
    tjDestroy(encoder);

    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    tjhandle header = tjInitDecompress();
    tjDecompressHeader3(header, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                        &w, &h, &subsampling, &colourspace);
    tjDestroy(header);
    std::printf("picture: %d x %d JPEG (subsampling %d), %zu bytes, into 600 x 600 (600 x 338)\n",
                w, h, subsampling, jpeg.size());
    std::printf("ResizeJPEGStream:                    %8.1f us (CPU, median of %d)\n", station,
                kRuns);
    std::printf("ResizeJPEGStream into 640 x 640:     %8.1f us (no area average)\n", noAverage);
    std::printf("libjpeg-turbo decode 4/8 + encode:   %8.1f us (CPU, median of %d)\n", turbo,
                kRuns);
    std::printf("ratio: %.2f (goal: at most 1.2)\n", station / turbo);
    return 0;
}
