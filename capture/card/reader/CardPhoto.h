#pragma once

#include <QImage>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// The largest card photo shown. A Thai ID card's photo is about 300 x 360 and at most 5,118
// bytes: twice each side leaves room for any card issue, while a picture this size decodes
// in a few milliseconds into under 2 MiB. A photo that declares more is no card's.
inline constexpr int kMaxCardPhotoWidth = 600;
inline constexpr int kMaxCardPhotoHeight = 720;

// The card photo (the bytes of a JPEG file) decoded, once its declared size has been read and
// found within the bounds above. A null image when it is empty, no JPEG, larger than a card
// holds or broken; a photo refused or not decoded is logged by its size, not its content.
QImage DecodeCardPhoto(const ByteString& jpeg);

}  // namespace mirun
