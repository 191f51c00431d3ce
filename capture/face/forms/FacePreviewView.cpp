/*
 * Holds one picture and paints it, smoothly scaled, over the whole widget on a black background;
 * SetPicture schedules the repaint.
 */
#include "capture/face/forms/FacePreviewView.h"

#include <QPainter>

namespace mirun {

void TFacePreviewView::SetPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

void TFacePreviewView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), picture_);
    }
}

}  // namespace mirun
