/*
 * Paints the splash picture at any size: a diagonal white-to-blue gradient over the whole pixmap,
 * three soft glows, five curves, an ID card drawn by PaintIdCard and a bottom caption band under a
 * frame. Positions of the glows and curves scale with the size; the card, band and frame keep
 * fixed pixel measures.
 */
#include "station/startup/SplashArtwork.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

namespace mirun {
namespace {

// The gradient runs from the colour at the centre to the same colour fully transparent at the
// radius, so the disc fades out; colour is a copy, so setAlpha leaves the caller's value alone.
void PaintGlow(QPainter& painter, QPointF centre, qreal radius, QColor colour) {
    QRadialGradient glow(centre, radius);
    glow.setColorAt(0.0, colour);
    colour.setAlpha(0);
    glow.setColorAt(1.0, colour);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, radius, radius);
}

// An ID card with a portrait and a tick: what the station checks, at a glance.
void PaintIdCard(QPainter& painter, QRectF card) {
    // save and restore leave the caller's pen and brush as they were.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 60, 110, 40));
    // A translucent shadow offset 6 px right and 8 px down from the card.
    painter.drawRoundedRect(card.translated(6, 8), 14, 14);

    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(42, 110, 190), 2));
    painter.drawRoundedRect(card, 14, 14);

    QPainterPath header;
    // A rounded rect 30 px high joined with a plain rect over its lower 14 px squares the bottom
    // corners, so only the top corners stay rounded to match the card; simplified merges both into
    // one outline.
    header.addRoundedRect(QRectF(card.left(), card.top(), card.width(), 30), 14, 14);
    header.addRect(QRectF(card.left(), card.top() + 16, card.width(), 14));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(42, 110, 190));
    painter.drawPath(header.simplified());

    const QRectF photo(card.left() + 16, card.top() + 44, 62, 74);
    painter.setBrush(QColor(225, 236, 247));
    painter.drawRoundedRect(photo, 6, 6);
    painter.setBrush(QColor(120, 150, 185));
    painter.drawEllipse(QPointF(photo.center().x(), photo.top() + 28), 14, 15);
    // Chord angles are in sixteenths of a degree: 0 to 180*16 is the upper half of the ellipse,
    // which forms the shoulders under the head.
    painter.drawChord(QRectF(photo.left() + 8, photo.top() + 46, photo.width() - 16, 50), 0,
                      180 * 16);

    painter.setBrush(QColor(205, 220, 238));
    for (int line = 0; line < 4; ++line) {
        // Text bars: 92 px for the first, then 76 - 8·line, giving 68, 60 and 52 px, spaced 18 px
        // apart.
        const qreal width = line == 0 ? 92 : 76 - line * 8;
        painter.drawRoundedRect(QRectF(photo.right() + 16, photo.top() + 6 + line * 18, width, 8),
                                4, 4);
    }

    // The badge centre sits 8 px inside the bottom-right corner with a 22 px radius, so it
    // overhangs the card's edge.
    const QPointF badge(card.right() - 8, card.bottom() - 8);
    painter.setBrush(QColor(22, 163, 106));
    painter.setPen(QPen(Qt::white, 3));
    painter.drawEllipse(badge, 22, 22);
    QPainterPath tick;
    tick.moveTo(badge + QPointF(-10, 0));
    tick.lineTo(badge + QPointF(-3, 8));
    tick.lineTo(badge + QPointF(11, -8));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
    painter.restore();
}

}  // namespace

QPixmap PaintSplashArtwork(QSize size) {
    QPixmap picture(size);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();

    // The gradient runs from the top-left to the bottom-right corner; fillRect covers every pixel,
    // so the pixmap's unset initial contents never show.
    QLinearGradient background(0, 0, w, h);
    background.setColorAt(0.0, QColor(255, 255, 255));
    background.setColorAt(0.55, QColor(236, 244, 252));
    background.setColorAt(1.0, QColor(205, 226, 246));
    painter.fillRect(QRectF(0, 0, w, h), background);

    PaintGlow(painter, QPointF(w * 0.82, h * 0.35), h * 0.75, QColor(42, 127, 212, 70));
    PaintGlow(painter, QPointF(w * 0.95, h * 0.95), h * 0.55, QColor(22, 179, 165, 60));
    PaintGlow(painter, QPointF(w * 0.05, h * 1.05), h * 0.45, QColor(42, 127, 212, 35));

    // Thin sweeping lines behind the card.
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i) {
        // Alpha grows 30, 38, 46, 54, 62 across the five curves, each starting at 35 % of the
        // width and ending on the right edge.
        painter.setPen(QPen(QColor(42, 110, 190, 30 + i * 8), 1.5));
        QPainterPath wave;
        wave.moveTo(w * 0.35, h * (0.62 + i * 0.05));
        wave.cubicTo(w * 0.55, h * (0.40 + i * 0.05), w * 0.75, h * (0.95 - i * 0.04), w,
                     h * (0.55 + i * 0.06));
        painter.drawPath(wave);
    }

    // The card keeps 200×132 px whatever the size: at 800×400 it spans x 544 to 744 and y 120 to
    // 252.
    PaintIdCard(painter, QRectF(w * 0.68, h * 0.30, 200, 132));

    // A quiet band for the bottom caption.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 150));
    // The band fills the bottom 48 px at alpha 150, with a 2 px line just above it.
    painter.drawRect(QRectF(0, h - 48, w, 48));
    painter.setBrush(QColor(42, 110, 190));
    painter.drawRect(QRectF(0, h - 50, w, 2));
    painter.setPen(QPen(QColor(42, 110, 190), 2));
    painter.setBrush(Qt::NoBrush);
    // Inset by 1 px so the 2 px pen stays inside the picture.
    painter.drawRect(QRectF(1, 1, w - 2, h - 2));
    return picture;
}

}  // namespace mirun
