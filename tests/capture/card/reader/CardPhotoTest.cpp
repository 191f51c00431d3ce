/*
 * Checks DecodeCardPhoto, which turns the photo bytes read from a card into a QImage. It refuses,
 * before decoding, any picture whose JPEG header declares a size past kMaxCardPhotoWidth by
 * kMaxCardPhotoHeight or declares no JPEG size at all, and it logs each refusal with the byte
 * count. Photos within the bound decode at full size, and empty input gives a null image with no
 * log line.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>

#include "capture/card/reader/CardPhoto.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/HostilePhoto.h"
#include "tools/standin/card/ThaiIdCardFixture.h"

namespace mirun {
namespace {

using test::EncodedPicture;
using test::JpegDeclaring;
using test::PngDeclaring;

// logged is text the captured log must contain for that case; name serves only to label the case
// in SCOPED_TRACE.
struct RefusedCase {
    const char* name;
    ByteString photo;
    const char* logged;
};

// Every photo a card cannot hold is refused by its declared size, before any decoding, and
// the log says so by its size.
TEST(CardPhotoTest, APhotoLargerThanACardHoldsIsRefusedUndecoded) {
    const std::vector<RefusedCase> cases = {
        {"JPEG 5,650 x 5,650", JpegDeclaring(5650, 5650), "declares 5650 x 5650"},
        {"JPEG 65,500 x 480", JpegDeclaring(65500, 480), "declares 65500 x 480"},
        {"JPEG 480 x 65,500", JpegDeclaring(480, 65500), "declares 480 x 65500"},
        {"JPEG 65,535 x 65,535", JpegDeclaring(65535, 65535), "Card photo refused"},
        {"JPEG one column past the bound", JpegDeclaring(kMaxCardPhotoWidth + 1, 360),
         "declares 601 x 360"},
        {"JPEG one row past the bound", JpegDeclaring(300, kMaxCardPhotoHeight + 1),
         "declares 300 x 721"},
        {"JPEG declaring no size", JpegDeclaring(0, 0), "Card photo refused"},
        {"PNG 65,500 x 65,500", PngDeclaring(65500, 65500), "no JPEG size"},
        {"PNG of a card photo's size", EncodedPicture(300, 360, "PNG"), "no JPEG size"},
        {"BMP 300 x 360", EncodedPicture(300, 360, "BMP"), "no JPEG size"},
        {"bytes of nothing", ByteString(5118, '\xFF'), "no JPEG size"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog log;
        EXPECT_TRUE(DecodeCardPhoto(c.photo).isNull());
        EXPECT_TRUE(log.Contains(c.logged));
        // Every refusal logs the photo's byte count, e.g. "5118 bytes" for the filler case.
        EXPECT_TRUE(log.Contains(std::to_string(c.photo.size()) + " bytes"));
    }
}

TEST(CardPhotoTest, ACardPhotoAndOneAtTheBoundAreDecoded) {
    const QImage card = DecodeCardPhoto(test::FixturePhotoJpeg());
    EXPECT_FALSE(card.isNull());
    EXPECT_LE(card.width(), kMaxCardPhotoWidth);
    EXPECT_LE(card.height(), kMaxCardPhotoHeight);

    // The bound is inclusive: the one-past cases log 601 x 360 and 300 x 721, so the bound is 600
    // by 720, and a 600 by 720 JPEG decodes in full.
    const QImage atBound =
        DecodeCardPhoto(EncodedPicture(kMaxCardPhotoWidth, kMaxCardPhotoHeight, "JPEG"));
    EXPECT_EQ(atBound.size(), QSize(kMaxCardPhotoWidth, kMaxCardPhotoHeight));
}

TEST(CardPhotoTest, NoPhotoIsNoImageAndNoLogLine) {
    test::CapturedLog log;
    // An empty photo means the card had none, so it yields a null image and, unlike a refusal,
    // nothing in the log.
    EXPECT_TRUE(DecodeCardPhoto({}).isNull());
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace mirun
