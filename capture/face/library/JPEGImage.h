#pragma once

#include <QImage>

#include "ApplicationSupport/text/ByteString.h"

class QIODevice;

namespace mirun {

// A JPEG picture: its compressed bytes as read and the pixels they decode to.
class TJPEGImage {
public:
    // The quality the picture is compressed with when it is saved anew.
    int CompressionQuality = 75;

    // Reads the stream from its current position to its end. False, leaving the picture
    // empty, when the bytes are not a JPEG picture.
    bool LoadFromStream(QIODevice& stream);

    const ByteString& Data() const { return data_; }
    const QImage& Bitmap() const { return bitmap_; }
    int Width() const { return bitmap_.width(); }
    int Height() const { return bitmap_.height(); }
    bool Empty() const { return bitmap_.isNull(); }

private:
    ByteString data_;
    QImage bitmap_;
};

}  // namespace mirun
