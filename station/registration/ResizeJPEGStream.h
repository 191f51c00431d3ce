#pragma once

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// The target size of a picture w x h fitted as the registration fits it: height Height for a
// portrait or square picture (when Height is not 0), width Width otherwise; the other side
// keeps the aspect ratio, rounded half to even, at least 1 px.
struct JpegSize {
    int width = 0;
    int height = 0;
    bool operator==(const JpegSize&) const = default;
};
JpegSize FittedJpegSize(int w, int h, int Width, int Height);

// Replaces the JPEG picture in Stream by a copy scaled to FittedJpegSize with an
// area-averaging stretch, encoded with quality 95. False, Stream unchanged, when the picture
// cannot be decoded or the box is 0.
bool ResizeJPEGStream(ByteString& Stream, int Width, int Height);

}  // namespace mirun
