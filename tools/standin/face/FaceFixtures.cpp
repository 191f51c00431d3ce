/*
 * Builds the face pictures and camera sequences the tests feed to the face library, from one
 * packaged portrait or from the example faces of the dlib package. A picture is made in stages.
 * Portraits come with their feature points, which are found by the library for the packaged
 * portrait or read from XML lists for the examples. The eyes are closed by drawing the skin above
 * them down, glasses and shading go on top, and the portrait is placed in a 1280 x 720 frame by a
 * transform. Camera-like noise and JPEG loss are added last. The portrait, its features and its
 * closed-eye version are built once, on first use, and cached in statics. The results are written
 * as numbered JPEG folders for the library's file camera, and two RAII types hold library
 * resources for a test's life.
 */
#include "tools/standin/face/FaceFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QTransform>
#include <QXmlStreamReader>

#include "capture/face/camera/FaceSDKCameras.h"
#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKLandmarks.h"

namespace mirun::test {
namespace landmark = facesdk::landmark;
namespace {

// One eye closed by `amount` (1 shut): column by column, the skin between the brow and (a
// little above) the upper lid is stretched down over that share of the eye, as the lid covers
// it when it closes, and what is left of the eye is squeezed below the lid.
void CloseEye(QImage& picture, const FSDK_Features& f, int first, double amount) {
    // Feature points are numbered from `first`; 0 and 3 are the eye's corners, 1 and 2 the upper
    // lid, and 5 and 4 the lower lid.
    const auto point = [&](int i) { return FeatureAt(f, first + i); };
    // Height of a lid polyline at column x.
    const auto lidAt = [](const std::vector<QPointF>& lid, double x) {
        // Linear interpolation along the segment that holds x. Columns past the last point use the
        // last segment with t clamped to 1, and a zero-width segment yields its left end.
        for (std::size_t i = 1; i < lid.size(); ++i) {
            if (x <= lid[i].x() || i + 1 == lid.size()) {
                const double span = lid[i].x() - lid[i - 1].x();
                const double t = span > 0 ? std::clamp((x - lid[i - 1].x()) / span, 0.0, 1.0) : 0;
                return lid[i - 1].y() + t * (lid[i].y() - lid[i - 1].y());
            }
        }
        return lid.back().y();
    };
    const std::vector<QPointF> upper = {point(0), point(1), point(2), point(3)};
    const std::vector<QPointF> lower = {point(0), point(5), point(4), point(3)};
    // The corner-to-corner width sets every other size here; e.g. width 40 gives a 18 px lid band,
    // an edge 4 px above the upper lid and a bottom 2 px below the lower lid.
    const double width = point(3).x() - point(0).x();
    const double lidHeight = 0.45 * width;
    // Reads come from this untouched copy so rows written earlier in a column are never read back
    // as skin.
    const QImage source = picture.copy();
    // The lid's edge: from just above the eye down to just below it as the eye shuts.
    std::vector<QPointF> lidEdge;
    for (int x = static_cast<int>(std::ceil(point(0).x())); x <= static_cast<int>(point(3).x());
         ++x) {
        const double edge = lidAt(upper, x) - 0.1 * width;
        const double bottom = lidAt(lower, x) + 0.05 * width;
        const double top = edge - lidHeight;
        // amount 0 puts the lid at the edge, so the mapping below copies each row onto itself;
        // amount 1 brings it to the bottom.
        const double lid = edge + amount * (bottom - edge);
        lidEdge.emplace_back(x, lid);
        // Above the lid's edge the skin is stretched down over the eye; below it the eye
        // shows as it was.
        for (int y = static_cast<int>(std::floor(top)); y <= static_cast<int>(std::ceil(lid));
             ++y) {
            // Maps rows [top, lid] onto source rows [top, edge], stretching the skin band down.
            // With top 82, edge 100 and lid 120, row 101 reads from 82 + 19 * 18 / 38 = 91 and row
            // 120 reads from the edge.
            const double from = top + (y - top) * (edge - top) / (lid - top);
            const int y0 = static_cast<int>(std::floor(from));
            const double t = from - y0;
            // Both source rows and the target pixel must lie in the picture; columns or rows near
            // the border are skipped rather than clamped.
            if (!source.valid(x, y0) || !source.valid(x, y0 + 1) || !picture.valid(x, y)) {
                continue;
            }
            const QColor a = source.pixelColor(x, y0), b = source.pixelColor(x, y0 + 1);
            picture.setPixelColor(x, y,
                                  QColor::fromRgbF(a.redF() + t * (b.redF() - a.redF()),
                                                   a.greenF() + t * (b.greenF() - a.greenF()),
                                                   a.blueF() + t * (b.blueF() - a.blueF())));
        }
    }
    // A part-closed lid gets a dark stroke along its edge; open (0) and shut (1) eyes get none
    // here.
    if (amount > 0 && amount < 1 && lidEdge.size() > 1) {
        // The lashes along the lid's edge.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(QColor(50, 35, 30), std::max(1.5, width / 8), Qt::SolidLine, Qt::RoundCap));
        painter.drawPolyline(lidEdge.data(), static_cast<int>(lidEdge.size()));
    }
    // The lower lash line and its lashes are only drawn for a fully shut eye.
    if (amount < 1) {
        return;
    }
    // The lash line along the lower lid, lashes hanging from it: what the landmark model
    // knows a shut eye by.
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor lashes(50, 35, 30);
    QPainterPath lash(point(0));
    // The curve runs corner to corner with the lower-lid points 5 and 4 as control points.
    lash.cubicTo(point(5), point(4), point(3));
    painter.setPen(QPen(lashes, std::max(1.5, width / 6), Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(lash);
    painter.setPen(QPen(lashes, std::max(1.0, width / 25), Qt::SolidLine, Qt::RoundCap));
    // Seven lashes at 1/8 to 7/8 along the curve, each 0.12 width long, leaning outward by up to
    // 0.06 width at the ends and straight down in the middle.
    for (int i = 1; i < 8; ++i) {
        const double t = i / 8.0;
        const QPointF on = lash.pointAtPercent(t);
        painter.drawLine(on, on + QPointF((t - 0.5) * width * 0.15, width * 0.12));
    }
}

// A frame-sized image in the background colour with the portrait painted through placement; what
// the portrait does not cover stays background.
QImage Compose(const QImage& portrait, const QTransform& placement) {
    QImage frame(kFaceFrameWidth, kFaceFrameHeight, QImage::Format_RGB888);
    frame.fill(kFaceBackground);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(placement);
    painter.drawImage(QPointF(0, 0), portrait);
    return frame;
}

}  // namespace

// QTransform products apply left to right. The portrait's centre is moved to the origin, then it
// is scaled, rolled and turned, then moved to the frame's centre plus (dx, dy). The turn sets the
// projective term, so w = 1 + turn * 0.0004 * x. With turn 0.5, a point 150 px right of centre is
// divided by 1.03, and one 150 px left by 0.97.
QTransform FacePlacement(const QImage& portrait, double scale, double dx, double dy, double turn,
                         double roll) {
    // A turn about the vertical axis shrinks one side of the face and grows the other.
    constexpr double kTurnPerPixel = 0.0004;
    return QTransform::fromTranslate(-portrait.width() / 2.0, -portrait.height() / 2.0) *
           QTransform::fromScale(scale, scale) * QTransform().rotate(roll) *
           QTransform(1, 0, turn * kTurnPerPixel, 0, 1, 0, 0, 0, 1) *
           QTransform::fromTranslate(kFaceFrameWidth / 2.0 + dx, kFaceFrameHeight / 2.0 + dy);
}

std::filesystem::path FacePortraitFile() {
    return "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
}

// Loaded on first call only; a missing file throws.
QImage FacePortrait() {
    static const QImage portrait = [] {
        QImage picture(QString::fromStdString(FacePortraitFile().string()));
        if (picture.isNull()) {
            throw std::runtime_error("face portrait missing: install python-matplotlib-data");
        }
        return picture.convertToFormat(QImage::Format_RGB888);
    }();
    return portrait;
}

const FSDK_Features& FacePortraitFeatures() {
    // If anything here throws, the static is left uninitialised and the next call tries again. The
    // image is freed before the failure is reported.
    static const FSDK_Features features = [] {
        if (FSDK_Initialize() != kFaceSdkOk) {
            throw std::runtime_error("face engine did not start");
        }
        FaceImageHandle image = 0;
        TFacePosition position;
        FSDK_Features found{};
        FSDK_LoadImageFromHBitmap(&image, FacePortrait());
        const FaceDetectionSettings settings{false, true, 600, 3};
        const bool ok = FSDK_DetectFace(image, settings, &position) == kFaceSdkOk &&
                        FSDK_DetectEyesInRegion(image, position, &found) == kFaceSdkOk;
        FSDK_FreeImage(image);
        if (!ok) {
            throw std::runtime_error("no face found in the face portrait");
        }
        return found;
    }();
    return features;
}

QImage FacePortraitWithEyesClosed() {
    // Built once; later calls return the cached picture.
    static const QImage closed = FacePortraitWithEyesClosedBy(1);
    return closed;
}

QImage FacePortraitWithEyesClosedBy(double amount) {
    // The packaged portrait has no glasses and no light from above, so only the lids change.
    return PortraitWithEyesClosedBy(PackagedPortrait(), amount);
}

const Portrait& PackagedPortrait() {
    static const Portrait portrait{"portrait", FacePortrait(), FacePortraitFeatures()};
    return portrait;
}

std::filesystem::path ExampleFacesFolder() {
    return "/usr/share/doc/libdlib19.1/examples/faces";
}

// Entries appear only when they have both a box and exactly landmark::kCount parts. A list that
// does not open is skipped, so a machine without the examples gets an empty vector.
std::vector<ExampleFace> ExampleFaces() {
    std::vector<ExampleFace> faces;
    for (const char* list :
         {"training_with_face_landmarks.xml", "testing_with_face_landmarks.xml"}) {
        QFile file(QString::fromStdString((ExampleFacesFolder() / list).string()));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        QXmlStreamReader xml(&file);
        std::string picture;
        ExampleFace face;
        while (!xml.atEnd()) {
            xml.readNext();
            const auto attribute = [&](const char* name) {
                return xml.attributes().value(QString::fromLatin1(name)).toInt();
            };
            if (xml.isStartElement() && xml.name() == u"image") {
                // Boxes that follow belong to this picture until the next image element.
                picture = xml.attributes().value(QStringLiteral("file")).toString().toStdString();
            } else if (xml.isStartElement() && xml.name() == u"box") {
                // Each box starts a new face; a missing attribute reads as 0.
                face = {picture,
                        QRect(attribute("left"), attribute("top"), attribute("width"),
                              attribute("height")),
                        {},
                        0};
            } else if (xml.isStartElement() && xml.name() == u"part") {
                face.points.emplace_back(attribute("x"), attribute("y"));
            } else if (xml.isEndElement() && xml.name() == u"box" &&
                       face.points.size() == landmark::kCount) {
                // The ratio reads x and y as fields, which QPointF keeps behind accessors.
                struct Point {
                    double x, y;
                };
                std::vector<Point> points;
                for (const QPointF& p : face.points) {
                    points.push_back({p.x(), p.y()});
                }
                face.eyeRatio = landmark::EyeAspectRatio(points);
                faces.push_back(face);
            }
        }
    }
    return faces;
}

// Portraits come out largest box first, at most count of them and fewer when the list runs short.
// Unreadable pictures are skipped without counting.
std::vector<Portrait> ExamplePortraits(std::size_t count) {
    const std::filesystem::path folder = ExampleFacesFolder();
    std::vector<ExampleFace> found = ExampleFaces();
    // Faces with the eyes shut (a grimace, a laugh) cannot blink.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const ExampleFace& f) { return f.eyeRatio <= 0.2; }),
                found.end());
    // stable_sort keeps the XML order among boxes of equal width, so the chosen faces do not
    // change from run to run.
    std::stable_sort(found.begin(), found.end(), [](const ExampleFace& a, const ExampleFace& b) {
        return a.box.width() > b.box.width();
    });
    // The packaged portrait's face, from jaw to jaw, at x1.
    const FSDK_Features& own = FacePortraitFeatures();
    const double ownJaw = own[landmark::kJawLast].x - own[landmark::kJawFirst].x;
    std::vector<Portrait> portraits;
    for (const ExampleFace& face : found) {
        if (portraits.size() == count) {
            break;
        }
        const QImage source(QString::fromStdString((folder / face.file).string()));
        if (source.isNull()) {
            continue;
        }
        const double jaw =
            face.points[landmark::kJawLast].x() - face.points[landmark::kJawFirst].x();
        // The example face is resized to the packaged face's jaw width; e.g. 200 px there and 80
        // px here gives scale 2.5.
        const double scale = ownJaw / jaw;
        const int margin = face.box.width();
        // A box-width margin on every side: a 100 x 120 box becomes a 300 x 320 area before
        // scaling.
        const QRect around = face.box.adjusted(-margin, -margin, margin, margin);
        QImage picture(QSize(around.size() * scale), QImage::Format_RGB888);
        picture.fill(kFaceBackground);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        // The head alone: the pictures are crowded, and a neighbour's face is another face.
        QPainterPath head;
        // The ellipse is centred on the picture, which is the box's centre because the margins are
        // equal. Everything outside it stays background.
        head.addEllipse(QPointF(picture.width() / 2.0, picture.height() / 2.0),
                        0.85 * face.box.width() * scale, 1.15 * face.box.height() * scale);
        painter.setClipPath(head);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(around.size()) * scale), source, around);
        painter.end();
        // File plus box left edge keeps two faces from one picture apart.
        Portrait portrait{face.file + "@" + std::to_string(face.box.left()), picture, {}};
        for (std::size_t i = 0; i < landmark::kCount; ++i) {
            // Points move into the cut-out's frame and are scaled like the picture, then rounded
            // to whole pixels.
            const QPointF p = (face.points[i] - QPointF(around.topLeft())) * scale;
            portrait.features[i] = {static_cast<std::int32_t>(std::lround(p.x())),
                                    static_cast<std::int32_t>(std::lround(p.y()))};
        }
        // The mean of the rounded points, rounded down: not the library's EyeCentre, which
        // rounds the mean of unrounded ones.
        for (const auto& [centre, first] :
             {std::pair{kLeftEyeCentreFeature, landmark::kLeftEye},
              std::pair{kRightEyeCentreFeature, landmark::kRightEye}}) {
            // The centre entries start at zero from the Portrait's {} features, so the loop sums
            // the eye's rounded points into them.
            FSDK_Point& c = portrait.features[static_cast<std::size_t>(centre)];
            for (int i = first; i < first + landmark::kEyePoints; ++i) {
                c.x += portrait.features[static_cast<std::size_t>(i)].x;
                c.y += portrait.features[static_cast<std::size_t>(i)].y;
            }
            // Integer division truncates toward zero, which for these non-negative coordinates is
            // rounding down.
            c = {c.x / landmark::kEyePoints, c.y / landmark::kEyePoints};
        }
        portraits.push_back(std::move(portrait));
    }
    return portraits;
}

// The order matters: lids first, glasses on top of them, shading last so it darkens lids and rims
// alike. Amounts above 1 act as 1, and 0 or less leaves the eyes open.
QImage PortraitWithEyesClosedBy(const Portrait& portrait, double amount) {
    QImage picture = portrait.picture;
    if (amount > 0) {
        CloseEye(picture, portrait.features, landmark::kLeftEye, std::min(amount, 1.0));
        CloseEye(picture, portrait.features, landmark::kRightEye, std::min(amount, 1.0));
    }
    if (portrait.glassesRims) {
        DrawGlassesRims(picture, portrait.features);
    }
    if (portrait.litFromAbove) {
        ShadeFromAbove(picture, portrait.features);
    }
    return picture;
}

// Each of these takes the portrait by value and returns the changed copy, with the change noted in
// its name.
Portrait WithGlassesRims(Portrait portrait) {
    portrait.name += " with glasses";
    portrait.glassesRims = true;
    return portrait;
}

Portrait WithNoseStandingOut(Portrait portrait, double share) {
    portrait.name += " with a smaller nose";
    portrait.noseStandOut = share;
    return portrait;
}

Portrait LitFromAbove(Portrait portrait) {
    portrait.name += " lit from above";
    portrait.litFromAbove = true;
    return portrait;
}

void ShadeFromAbove(QImage& picture, const FSDK_Features& f) {
    // An eye's centre here is the midpoint of its two corners.
    const auto centre = [&](int eye) {
        return (FeatureAt(f, eye) + FeatureAt(f, eye + landmark::kEyeOtherCorner)) / 2;
    };
    const QPointF left = centre(landmark::kLeftEye), right = centre(landmark::kRightEye);
    const double eyes = std::hypot(right.x() - left.x(), right.y() - left.y());
    // Coincident eye centres give no scale for the shadows, so the picture is left as it is.
    if (eyes <= 0 || picture.isNull()) {
        return;
    }
    // Lighting runs from 0.8 eye distances above the nose top down to the chin.
    const double top = FeatureAt(f, landmark::kNoseTop).y() - 0.8 * eyes;
    const double chin = FeatureAt(f, landmark::kChin).y();
    // Shadows as (centre, half width, half height, darkest gain): the sockets under the brows,
    // reaching a little below the eyes, and the lip under the nose.
    struct Shade {
        QPointF at;
        double halfWidth, halfHeight, gain;
    };
    const QPointF nose = FeatureAt(f, landmark::kNoseTip);
    const std::vector<Shade> shades = {
        {left + QPointF(0, -0.04 * eyes), 0.36 * eyes, 0.22 * eyes, 0.4},
        {right + QPointF(0, -0.04 * eyes), 0.36 * eyes, 0.22 * eyes, 0.4},
        {nose + QPointF(0, 0.18 * eyes), 0.3 * eyes, 0.1 * eyes, 0.6}};
    // Converted so each scan line holds three bytes per pixel, as the loop below indexes them.
    picture = picture.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* line = picture.scanLine(y);
        // Bright above, darker down to the chin.
        const double down = std::clamp((y - top) / std::max(1.0, chin - top), 0.0, 1.0);
        // Gain 1.3 at the top and above, falling linearly to 0.75 at the chin and below.
        const double lightRow = 1.3 - 0.55 * down;
        for (int x = 0; x < picture.width(); ++x) {
            double gain = lightRow;
            for (const Shade& s : shades) {
                const double u = (x - s.at.x()) / s.halfWidth, v = (y - s.at.y()) / s.halfHeight;
                // A Gaussian dip: at a shadow's centre the gain is multiplied by s.gain (0.4 for
                // the sockets). On its ellipse's rim it is multiplied by 1 - 0.6 * exp(-1.5),
                // about 0.87.
                gain *= 1 - (1 - s.gain) * std::exp(-1.5 * (u * u + v * v));
            }
            for (int c = 0; c < 3; ++c) {
                // Rounded and clamped, so bright pixels saturate: 200 at gain 1.3 gives 260 and is
                // stored as 255.
                line[3 * x + c] =
                    static_cast<uchar>(std::clamp(std::lround(line[3 * x + c] * gain), 0L, 255L));
            }
        }
    }
}

QImage ThroughSmallCamera(const QImage& frame, unsigned seed) {
    // For a 1280 x 720 frame the crop starts at (340, 135). 600 x 450 and 640 x 480 are both 4:3,
    // so ignoring the aspect ratio does not distort.
    const QImage middle =
        frame.copy((frame.width() - 600) / 2, (frame.height() - 450) / 2, 600, 450)
            .scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The seed is offset before the noise is drawn.
    return Compressed(WithSensorNoise(middle, seed + 5000), 80);
}

void DrawGlassesRims(QImage& picture, const FSDK_Features& f) {
    const auto centre = [&](int eye) {
        return (FeatureAt(f, eye) + FeatureAt(f, eye + landmark::kEyeOtherCorner)) / 2;
    };
    const QPointF left = centre(landmark::kLeftEye), right = centre(landmark::kRightEye);
    const double eyes = std::hypot(right.x() - left.x(), right.y() - left.y());
    if (eyes <= 0) {
        return;
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rim thickness and lens size scale with the distance between the eye centres.
    painter.setPen(QPen(QColor(28, 24, 22), 0.07 * eyes, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Lenses a little wider than the eye and reaching from the brow's lower edge to the cheek.
    const double halfWidth = 0.36 * eyes, halfHeight = 0.26 * eyes;
    for (const QPointF& centre : {left, right}) {
        // Each lens sits 0.03 eye distances below its eye's centre; the corner rounding is 35% and
        // 45% of the lens size.
        const QPointF lens = centre + QPointF(0, 0.03 * eyes);
        painter.drawRoundedRect(
            QRectF(lens.x() - halfWidth, lens.y() - halfHeight, 2 * halfWidth, 2 * halfHeight), 35,
            45, Qt::RelativeSize);
    }
    // The bridge joins the left lens's right side to the right lens's left side, 0.05 eye
    // distances above the eye centres.
    painter.drawLine(QPointF(left.x() + halfWidth, left.y() - 0.05 * eyes),
                     QPointF(right.x() - halfWidth, right.y() - 0.05 * eyes));
}

QPointF FeatureAt(const FSDK_Features& features, int index) {
    const auto& point = features[static_cast<std::size_t>(index)];
    return QPointF(point.x, point.y);
}

std::vector<EyeHole> EyeHolesOf(const FSDK_Features& features, const QTransform& placement) {
    std::vector<EyeHole> holes;
    for (const int eye : {landmark::kLeftEye, landmark::kRightEye}) {
        // Corners are mapped through placement first, so the holes are measured in the placed
        // picture's pixels.
        const QPointF outer = placement.map(FeatureAt(features, eye));
        const QPointF inner = placement.map(FeatureAt(features, eye + landmark::kEyeOtherCorner));
        const double width = QLineF(outer, inner).length();
        // Half width 0.8 and half height 0.6 of the corner distance: a 40 px eye gets a 64 x 48 px
        // hole.
        holes.push_back({(outer + inner) / 2, 0.8 * width, 0.6 * width});
    }
    return holes;
}

bool InAnEyeHole(const std::vector<EyeHole>& holes, const QPointF& point) {
    return std::any_of(holes.begin(), holes.end(), [&](const EyeHole& h) {
        const double u = (point.x() - h.centre.x()) / h.halfWidth;
        const double v = (point.y() - h.centre.y()) / h.halfHeight;
        // Points on the ellipse's rim count as inside.
        return u * u + v * v <= 1;
    });
}

// The picture must be three bytes per pixel, as RGB888 is, since the rows are read by byte offset.
void SampleBilinear(const QImage& source, const QPointF& p, uchar* out) {
    const double x = p.x() - 0.5, y = p.y() - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    // The whole 2 x 2 neighbourhood must be inside. p = (10.5, 4.5) reads pixel (10, 4) exactly,
    // while p = (11, 4.5) lands halfway between pixels 10 and 11.
    if (x0 < 0 || y0 < 0 || x0 + 1 >= source.width() || y0 + 1 >= source.height()) {
        return;
    }
    const double tx = x - x0, ty = y - y0;
    const uchar* a = source.constScanLine(y0) + 3 * x0;
    const uchar* b = source.constScanLine(y0 + 1) + 3 * x0;
    for (int c = 0; c < 3; ++c) {
        const double top = a[c] + tx * (a[c + 3] - a[c]);
        const double bottom = b[c] + tx * (b[c + 3] - b[c]);
        out[c] = static_cast<uchar>(std::lround(top + ty * (bottom - top)));
    }
}

// Output has a's size, and b's rows are read at a's width and height, so b must be at least that
// large.
QImage Blend(const QImage& a, const QImage& b, double t) {
    QImage out = a.convertToFormat(QImage::Format_RGB888);
    const QImage other = b.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        const uchar* from = other.constScanLine(y);
        for (int x = 0; x < 3 * out.width(); ++x) {
            // t 0 gives a, t 1 gives b, and 0.25 mixes 75% of a with 25% of b.
            line[x] = static_cast<uchar>(std::lround((1 - t) * line[x] + t * from[x]));
        }
    }
    return out;
}

// A round trip through an in-memory JPEG, returned as RGB888.
QImage Compressed(const QImage& frame, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    frame.save(&buffer, "JPG", quality);
    return QImage::fromData(bytes, "JPG").convertToFormat(QImage::Format_RGB888);
}

QImage WithSensorNoise(const QImage& frame, unsigned seed, double sigma) {
    // Normal draws are slow: one table of them, read from a place the seed picks.
    constexpr std::size_t kTable = std::size_t{1} << 20;
    // Built on first use from the fixed seed 7, so the table, and every picture's noise, is the
    // same on every run.
    static const std::vector<float> table = [] {
        std::mt19937 random(7);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> values(kTable);
        for (float& v : values) {
            v = normal(random);
        }
        return values;
    }();
    QImage noisy = frame.convertToFormat(QImage::Format_RGB888);
    // The seed picks only the starting place; values are then read in order and wrap at the end,
    // so one seed always gives the same noise pattern.
    std::size_t at = std::mt19937(seed)() % kTable;
    const auto scale = static_cast<float>(sigma);
    for (int y = 0; y < noisy.height(); ++y) {
        uchar* line = noisy.scanLine(y);
        for (int x = 0; x < 3 * noisy.width(); ++x) {
            const float value = static_cast<float>(line[x]) + scale * table[at];
            // Each byte moves by sigma times a normal draw and is clamped: 250 plus 3 * 2.1 rounds
            // to 256 and is stored as 255.
            line[x] = static_cast<uchar>(std::clamp(std::lround(value), 0L, 255L));
            at = (at + 1) % kTable;
        }
    }
    return noisy;
}

QImage DistortedMirroredPortrait() {
    const QImage portrait = FacePortrait();
    QImage other(portrait.size(), QImage::Format_RGB888);
    other.fill(kFaceBackground);
    QPainter painter(&other);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double w = portrait.width(), h = portrait.height();
    // Mirrored, then narrower, longer and leaning, about the picture's centre.
    painter.setTransform(
        QTransform::fromTranslate(-w / 2, -h / 2) * QTransform::fromScale(-0.9, 1.1) *
        QTransform(1, 0, 0, 0.12, 1, 0, 0, 0, 1) * QTransform::fromTranslate(w / 2, h / 2));
    painter.drawImage(QPointF(0, 0), portrait);
    return other;
}

QImage FaceFrame(const FacePose& pose) {
    // The closed-eye picture is the cached fully shut one.
    const QImage portrait = pose.eyesClosed ? FacePortraitWithEyesClosed() : FacePortrait();
    return Compose(portrait,
                   FacePlacement(portrait, pose.scale, pose.dx, pose.dy, pose.turn, pose.roll));
}

FacePose MovingFacePose(int frame) {
    // With t = 2π frame, the sines repeat every 75 frames for scale, 45 for dx, 60 for dy and 30
    // for turn.
    const double t = 2 * std::numbers::pi * frame;
    const int inRound = frame % kMovingFaceFrames;
    FacePose pose;
    pose.scale = 1.2 * (1 + 0.015 * std::sin(t / 75));
    pose.dx = 24 * std::sin(t / 45);
    pose.dy = 10 * std::sin(t / 60 + 1);
    pose.turn = 0.5 * std::sin(t / 30);
    // frame % 90 repeats the blink every round; frame 115 is 25 into its round and shut.
    pose.eyesClosed = (inRound >= 20 && inRound < 30) || (inRound >= 60 && inRound < 70);
    return pose;
}

QImage SceneFrame(FaceScene scene, int frame) {
    switch (scene) {
        case FaceScene::MovingBlinking:
            return FaceFrame(MovingFacePose(frame));
        case FaceScene::Still:
            return FaceFrame({});
        case FaceScene::TooSmall:
            // Designated initialisers leave every other field at FacePose's defaults.
            return FaceFrame({.scale = 1.0});
        case FaceScene::ClosedEyes:
            return FaceFrame({.eyesClosed = true});
        case FaceScene::TwoFaces: {
            const QImage portrait = FacePortrait();
            // Two x1.0 portraits 300 px left and right of centre; the second is painted onto the
            // frame holding the first.
            QImage frame = Compose(portrait, FacePlacement(portrait, 1.0, -300, 0, 0));
            QPainter painter(&frame);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setTransform(FacePlacement(portrait, 1.0, 300, 0, 0));
            painter.drawImage(QPointF(0, 0), portrait);
            return frame;
        }
        case FaceScene::NoFace: {
            const QImage portrait = FacePortrait();
            // Upside down at x1.2 about the frame's centre.
            return Compose(
                portrait,
                QTransform::fromTranslate(-portrait.width() / 2.0, -portrait.height() / 2.0) *
                    QTransform().rotate(180) * QTransform::fromScale(1.2, 1.2) *
                    QTransform::fromTranslate(kFaceFrameWidth / 2.0, kFaceFrameHeight / 2.0));
        }
    }
    // Reached only for a value outside the enumerators.
    throw std::invalid_argument("unknown face scene");
}

std::filesystem::path WriteFrames(const std::filesystem::path& folder, int frameCount,
                                  const std::function<QImage(int)>& frameOf, int quality) {
    // The folder is made even when frameCount is 0 or less and nothing is written.
    std::filesystem::create_directories(folder);
    for (int i = 0; i < frameCount; ++i) {
        char name[32];
        // Four-digit zero-padded names sort in playing order: frame 7 becomes frame_0007.jpg.
        std::snprintf(name, sizeof name, "frame_%04d.jpg", i);
        if (!frameOf(i).save(QString::fromStdString((folder / name).string()), "JPG", quality)) {
            throw std::runtime_error("cannot write face frame " + (folder / name).string());
        }
    }
    return folder;
}

std::filesystem::path WriteFaceScene(FaceScene scene, const std::filesystem::path& folder,
                                     int frameCount) {
    // Only the moving scene changes between frames; every other scene renders once and writes that
    // one picture frameCount times.
    if (scene == FaceScene::MovingBlinking) {
        return WriteFrames(folder, frameCount, [&](int i) { return SceneFrame(scene, i); });
    }
    const QImage still = SceneFrame(scene, 0);
    return WriteFrames(folder, frameCount, [&](int) { return still; });
}

LoadedFaceImage::LoadedFaceImage(const QImage& picture) {
    // A refused picture throws, so an object that exists always holds a loaded handle for the
    // destructor to free.
    if (FSDK_LoadImageFromHBitmap(&handle_, picture) != kFaceSdkOk) {
        throw std::runtime_error("the face library refused a picture");
    }
}

LoadedFaceImage::~LoadedFaceImage() {
    FSDK_FreeImage(handle_);
}

ScopedFileCamera::ScopedFileCamera(const std::filesystem::path& source)
    : previous_(facesdk::SetFileCamera(source)) {}

ScopedFileCamera::~ScopedFileCamera() {
    facesdk::SetFileCamera(previous_);
}

}  // namespace mirun::test
