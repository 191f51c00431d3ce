/*
 * Decodes a card's JPEG photo into a QImage. It returns a null image, with a log line, when the
 * bytes are empty, carry no readable size, declare more than kMaxCardPhotoWidth by
 * kMaxCardPhotoHeight, or fail to decode.
 */
#include "capture/card/reader/CardPhoto.h"

#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {
namespace {

std::string PhotoBytesText(const ByteString& jpeg) {
    return std::to_string(jpeg.size()) + " bytes";
}

}  // namespace

QImage DecodeCardPhoto(const ByteString& jpeg) {
    if (jpeg.empty()) {
        return {};
    }
    // fromRawData wraps the bytes without copying, so jpeg must outlive bytes and buffer, which it
    // does within this call.
    QByteArray bytes = QByteArray::fromRawData(jpeg.data(), static_cast<qsizetype>(jpeg.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // As a JPEG only: whatever else the bytes may claim to be is not looked at.
    QImageReader reader(&buffer, "JPEG");
    reader.setDecideFormatFromContent(false);
    // The size is read from the header before decoding, so an oversized claim is refused before
    // read allocates any pixels.
    const QSize declared = reader.size();
    if (!declared.isValid()) {
        MainLog().Message("Card photo refused: no JPEG size in its " + PhotoBytesText(jpeg));
        return {};
    }
    if (declared.width() > kMaxCardPhotoWidth || declared.height() > kMaxCardPhotoHeight) {
        MainLog().Message("Card photo refused: it declares " + std::to_string(declared.width()) +
                          " x " + std::to_string(declared.height()) + ", more than a card holds (" +
                          PhotoBytesText(jpeg) + ")");
        return {};
    }
    QImage photo;
    if (!reader.read(&photo)) {
        MainLog().Message("Card photo not decoded: " + reader.errorString().toStdString() + " (" +
                          PhotoBytesText(jpeg) + ")");
        return {};
    }
    return photo;
}

}  // namespace mirun
