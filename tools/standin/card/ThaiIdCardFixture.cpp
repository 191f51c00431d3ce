/*
 * Builds the byte image of a virtual Thai ID card from a fixture of text fields and a photo. Text
 * is converted from UTF-8 to code page 874 and space-padded into each field's own offset and
 * length. The photo is a portrait drawn pixel by pixel and encoded as JPEG at the highest quality
 * that fits. A comment segment then pads it to exactly the photo field's length. The photo is made
 * once per process and shared, so every fixture yields the same bytes.
 */
#include "tools/standin/card/ThaiIdCardFixture.h"

#include <cmath>
#include <stdexcept>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "ApplicationSupport/text/CodePage874.h"
#include "tools/standin/card/ThaiIdCardLayout.h"

namespace mirun::test {
namespace {

// A plain head-and-shoulders figure, drawn pixel by pixel so the bytes never depend on fonts
// or a running application: every process makes the same file.
QImage DrawPortrait() {
    constexpr int kWidth = 72;
    constexpr int kHeight = 88;
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    // The default resolution comes from the screen, when there is one; the bytes must not.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The head is an ellipse centred at (36, 34) with radii 17 and 22; the shoulders are
            // one centred at (36, 92) with radii 34 and 26, mostly below the 88-pixel image, so
            // only its top shows.
            const double headX = (x - 36.0) / 17.0;
            const double headY = (y - 34.0) / 22.0;
            const double shoulderX = (x - 36.0) / 34.0;
            const double shoulderY = (y - 92.0) / 26.0;
            // The background's blue falls with y by integer halving: 235 at y = 0, 192 at y = 87.
            QRgb colour = qRgb(170, 200, 235 - y / 2);
            if (headX * headX + headY * headY <= 1.0) {
                colour = qRgb(224, 180, 150 - static_cast<int>(std::abs(headX) * 20));
            } else if (shoulderX * shoulderX + shoulderY * shoulderY <= 1.0) {
                colour = qRgb(40, 60, 110);
            }
            image.setPixel(x, y, colour);
        }
    }
    return image;
}

ByteString EncodeJpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The writer appends into bytes through the buffer, so bytes holds the whole file once write
    // returns.
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        throw std::runtime_error("cannot encode the fixture photo as JPEG: " +
                                 writer.errorString().toStdString());
    }
    return ByteString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Pads the JPEG to the photo area with a comment segment right after SOI, so the file is the
// whole area and still a valid JPEG.
ByteString PadToPhotoArea(const ByteString& jpeg) {
    constexpr std::size_t kSegmentHeader = 4;  // FF FE and a two-byte length
    constexpr std::size_t kCommentStart = 2 + kSegmentHeader;
    // Requires jpeg.size() + 4 <= kPhotoField.length; the result is then 2 + 4 + commentLength +
    // (jpeg.size() - 2) = kPhotoField.length bytes.
    const std::size_t commentLength = kPhotoField.length - jpeg.size() - kSegmentHeader;
    ByteString comment;
    const std::string filler = "Mirun virtual Thai ID card photo. ";
    while (comment.size() < commentLength) {
        comment += filler;
    }
    comment.resize(commentLength);
    // Index kPhotoBlockSize - 6 in the comment lands at offset kPhotoBlockSize of the padded file,
    // the first byte of block 1.
    comment[kPhotoBlockSize - kCommentStart] = '\x61';
    // A JPEG segment length counts its own two bytes and is written big-endian, so it must fit in
    // 16 bits: a 1000-byte comment gives 1002, written 03 EA.
    const std::size_t segmentLength = commentLength + 2;
    // The first two bytes are the JPEG's SOI marker; the comment segment goes right after it and
    // the rest follows unchanged.
    ByteString padded = jpeg.substr(0, 2);
    padded += '\xFF';
    padded += '\xFE';
    padded += static_cast<char>(segmentLength >> 8);
    padded += static_cast<char>(segmentLength & 0xFF);
    padded += comment;
    padded += jpeg.substr(2);
    return padded;
}

ByteString MakeFixturePhoto() {
    const QImage portrait = DrawPortrait();
    // The comment must reach past block 1's first byte.
    constexpr std::size_t kLargestJpeg = kPhotoField.length - kPhotoBlockSize - 8;
    // Tries qualities 90, 80, down to 30 and keeps the first encoding small enough, so at most
    // seven encodings are made.
    for (int quality = 90; quality >= 30; quality -= 10) {
        ByteString jpeg = EncodeJpeg(portrait, quality);
        if (jpeg.size() <= kLargestJpeg) {
            return PadToPhotoArea(jpeg);
        }
    }
    throw std::runtime_error("the fixture photo does not fit the card's photo area");
}

void PutField(ByteString& image, const ThaiIdCardField& field, const ByteString& bytes,
              char padding, const char* name) {
    // The check is on the converted bytes, so for text it is the code page 874 length, not the
    // UTF-8 length.
    if (bytes.size() > field.length) {
        throw std::invalid_argument(std::string("the card's ") + name + " field holds " +
                                    std::to_string(field.length) + " bytes, not " +
                                    std::to_string(bytes.size()));
    }
    ByteString padded = bytes;
    padded.resize(field.length, padding);
    // Replacing with an equal length overwrites in place, so the image size never changes.
    image.replace(field.offset, field.length, padded);
}

void PutText(ByteString& image, const ThaiIdCardField& field, const std::string& utf8,
             const char* name) {
    PutField(image, field, Utf8ToCp874(utf8), ' ', name);
}

}  // namespace

const ByteString& FixturePhotoJpeg() {
    // Built on the first call only; later calls return the same object.
    static const ByteString photo = MakeFixturePhoto();
    return photo;
}

ThaiIdCardFixture DefaultThaiIdCardFixture() {
    ThaiIdCardFixture fixture;
    fixture.cardVersion = "0003";
    fixture.citizenId = "1101700230708";
    fixture.thaiName = "นาย#สมชาย##ใจดี";
    fixture.englishName = "Mr.#Somchai##Jaidee";
    fixture.birthDate = "25300115";
    fixture.sex = "1";
    fixture.issuer = "สำนักทะเบียนอำเภอบางพลี/สมุทรปราการ";
    fixture.issueDate = "25620610";
    fixture.expireDate = "25700114";
    fixture.address = "12/3#หมู่ที่ 4###ตำบลบางพลีใหญ่#อำเภอบางพลี#จังหวัดสมุทรปราการ";
    fixture.photo = FixturePhotoJpeg();
    return fixture;
}

ByteString ThaiIdCardImage(const ThaiIdCardFixture& fixture) {
    // Starts zero-filled, so bytes outside every field stay zero.
    ByteString image(kThaiIdCardImageSize, '\0');
    PutText(image, kCardVersionField, fixture.cardVersion, "card version");
    PutText(image, kCitizenIdField, fixture.citizenId, "citizen ID");
    PutText(image, kThaiNameField, fixture.thaiName, "Thai name");
    PutText(image, kEnglishNameField, fixture.englishName, "English name");
    PutText(image, kBirthDateField, fixture.birthDate, "birth date");
    PutText(image, kSexField, fixture.sex, "sex");
    PutText(image, kIssuerField, fixture.issuer, "issuer");
    PutText(image, kIssueDateField, fixture.issueDate, "issue date");
    PutText(image, kExpireDateField, fixture.expireDate, "expiry date");
    PutField(image, kPhotoField, fixture.photo, '\0', "photo");
    PutText(image, kAddressField, fixture.address, "address");
    return image;
}

ByteString ThaiIdCardPhotoArea(const ThaiIdCardFixture& fixture) {
    // Builds the whole image, so every field is checked even when only the photo area is wanted.
    return ThaiIdCardImage(fixture).substr(kPhotoField.offset, kPhotoField.length);
}

}  // namespace mirun::test
