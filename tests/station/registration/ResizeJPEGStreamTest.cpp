// Fitting the registration's webcam picture.
#include <cmath>
#include <fstream>
#include <iterator>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "station/registration/ResizeJPEGStream.h"
#include "tests/support/CapturedLog.h"
#include "tools/standin/face/FaceFixtures.h"

namespace mirun {
namespace {

// Builds an in-memory JPEG of one flat colour at quality 90 and returns its bytes.
ByteString Jpeg(int width, int height, QColor colour = QColor(40, 120, 200)) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return ByteString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Yields a null image when the bytes are not a JPEG that can be decoded.
QImage Decoded(const ByteString& stream) {
    return QImage::fromData(reinterpret_cast<const uchar*>(stream.data()),
                            static_cast<int>(stream.size()), "JPEG");
}

// The longer side is scaled to fit the box, so 300 x 200 grows to 600 x 400; the shorter side is
// rounded from the exact product.
TEST(ResizeJPEGStream, FitsTheLongerSideAndRoundsHalvesToEven) {
    struct Case {
        int w, h;
        QSize expected;
    } cases[] = {{1280, 720, {600, 338}},
                 {720, 1280, {338, 600}},
                 {800, 800, {600, 600}},
                 {300, 200, {600, 400}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ByteString stream = Jpeg(c.w, c.h);
        // The stream is replaced in place by the fitted JPEG.
        ASSERT_TRUE(ResizeJPEGStream(stream, 600, 600));
        const QImage result = Decoded(stream);
        EXPECT_EQ(result.size(), c.expected);
    }
    // 1280 x 720 into 600: 337.5 is a half, which goes to the even 338.
    EXPECT_EQ(FittedJpegSize(1280, 720, 600, 600), (JpegSize{600, 338}));
    // 720 * 600 / 1282 is about 336.97, which rounds to 337.
    EXPECT_EQ(FittedJpegSize(1282, 720, 600, 600), (JpegSize{600, 337}));
    // A height of 0 fits a portrait picture by its width.
    EXPECT_EQ(FittedJpegSize(720, 1280, 600, 0), (JpegSize{600, 1067}));
    // A side never ends below one pixel.
    EXPECT_EQ(FittedJpegSize(5000, 2, 600, 600), (JpegSize{600, 1}));
}

TEST(ResizeJPEGStream, KeepsTheColoursOfAFlatPicture) {
    ByteString stream = Jpeg(1280, 720, QColor(40, 120, 200));
    ASSERT_TRUE(ResizeJPEGStream(stream, 600, 600));
    // The point (300, 169) is the centre of the 600 x 338 result.
    const QColor centre = Decoded(stream).pixelColor(300, 169);
    EXPECT_NEAR(centre.red(), 40, 4);
    EXPECT_NEAR(centre.green(), 120, 4);
    EXPECT_NEAR(centre.blue(), 200, 4);
}

// A real photograph (grace_hopper.jpg of python-matplotlib-data, 512 x 600) and a grey picture,
// whose single plane goes its own way through the codec.
TEST(ResizeJPEGStream, FitsARealPhotographAndAGreyPicture) {
    std::ifstream file(test::FacePortraitFile(), std::ios::binary);
    ByteString photo((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const QImage original = Decoded(photo);
    ASSERT_FALSE(original.isNull());
    ASSERT_TRUE(ResizeJPEGStream(photo, 300, 300));
    const QImage fitted = Decoded(photo);
    EXPECT_EQ(fitted.height(), 300);
    // The expected width is the original aspect ratio times 300, rounded to nearest.
    EXPECT_EQ(fitted.width(),
              static_cast<int>(std::nearbyint(300.0 * original.width() / original.height())));

    QImage grey(640, 480, QImage::Format_Grayscale8);
    grey.fill(QColor(90, 90, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    grey.save(&buffer, "JPEG", 90);
    ByteString stream = bytes.toStdString();
    ASSERT_TRUE(ResizeJPEGStream(stream, 600, 600));
    // 640 x 480 scaled by 600 / 640 gives 600 x 450.
    EXPECT_EQ(Decoded(stream).size(), QSize(600, 450));
    EXPECT_NEAR(Decoded(stream).pixelColor(300, 200).red(), 90, 3);
}

TEST(ResizeJPEGStream, LeavesTheStreamAsItWasWhenItCannotFit) {
    // Each failing call logs one error: four failures, four errors, as the last check counts.
    test::CapturedLog log;
    ByteString notJpeg = "not a picture";
    EXPECT_FALSE(ResizeJPEGStream(notJpeg, 600, 600));
    EXPECT_EQ(notJpeg, "not a picture");

    ByteString empty;
    EXPECT_FALSE(ResizeJPEGStream(empty, 600, 600));

    const ByteString original = Jpeg(1280, 720);
    ByteString noBox = original;
    // An all-zero box cannot be fitted and leaves the JPEG as it was.
    EXPECT_FALSE(ResizeJPEGStream(noBox, 0, 0));
    EXPECT_EQ(noBox, original);
    // The first 200 bytes of a valid JPEG, cut short.
    ByteString truncated = original.substr(0, 200);
    EXPECT_FALSE(ResizeJPEGStream(truncated, 600, 600));
    EXPECT_EQ(truncated, original.substr(0, 200));
    EXPECT_EQ(log.Errors().size(), 4u);
}

}  // namespace
}  // namespace mirun
