#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun::test {

// A grey picture of width x height in `format` ("JPEG", "PNG", "BMP").
inline ByteString EncodedPicture(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return ByteString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A JPEG of a few hundred bytes whose frame header declares width x height: a decoder would
// make it into width x height pixels.
inline ByteString JpegDeclaring(int width, int height) {
    ByteString jpeg = EncodedPicture(8, 8, "JPEG");
    const std::size_t frame = jpeg.find("\xFF\xC0");
    if (frame == ByteString::npos) {
        return {};
    }
    // Marker, length, precision, then the height and the width, big-endian.
    jpeg[frame + 5] = static_cast<char>((height >> 8) & 0xFF);
    jpeg[frame + 6] = static_cast<char>(height & 0xFF);
    jpeg[frame + 7] = static_cast<char>((width >> 8) & 0xFF);
    jpeg[frame + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// The same with a PNG's header.
inline ByteString PngDeclaring(std::uint32_t width, std::uint32_t height) {
    ByteString png = EncodedPicture(8, 8, "PNG");
    // Signature, chunk length and "IHDR", then the width and the height, big-endian.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
    }
    return png;
}

struct HostilePhoto {
    const char* name;
    ByteString bytes;
};

// Card photos no card holds: tiny files declaring huge pictures, and pictures in other formats.
inline std::vector<HostilePhoto> HostileCardPhotos() {
    return {
        {"JPEG 5,650 x 5,650", JpegDeclaring(5650, 5650)},
        {"JPEG 65,500 x 480", JpegDeclaring(65500, 480)},
        {"JPEG 480 x 65,500", JpegDeclaring(480, 65500)},
        {"JPEG 65,535 x 65,535", JpegDeclaring(65535, 65535)},
        {"PNG 65,500 x 65,500", PngDeclaring(65500, 65500)},
        {"PNG of a card photo's size", EncodedPicture(300, 360, "PNG")},
        {"bytes of nothing", ByteString(5118, '\xFF')},
    };
}

}  // namespace mirun::test
