#pragma once

#include <QImage>
#include <QWidget>

namespace mirun {

// Shows one picture stretched to the view's size: the live capture's preview.
class TFacePreviewView : public QWidget {
public:
    using QWidget::QWidget;

    void SetPicture(QImage picture);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace mirun
