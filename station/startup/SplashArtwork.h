#pragma once

#include <QPixmap>
#include <QSize>

namespace mirun {

// The splash form's background picture, painted rather than shipped as a file.
QPixmap PaintSplashArtwork(QSize size);

}  // namespace mirun
