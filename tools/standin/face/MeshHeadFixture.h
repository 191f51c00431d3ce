#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>

#include "tools/standin/face/FaceFixtures.h"
#include "tools/standin/face/LiveHeadFixture.h"

// A second way of making a head, unlike LiveHeadFrame's, so that the liveness checks are not
// fitted to one renderer. The portrait's landmarks are given the depths of an average adult
// face (millimetres behind the nose tip), the picture is cut into triangles between them and
// each triangle is drawn where a perspective camera 60 cm away sees it (a piecewise-affine warp
// with a depth buffer). Its lids are painted, not stretched: a band of the lid's own colour
// comes down over the eye with a dark lash line at its edge. The camera adds defocus, sensor
// noise and JPEG compression. The same camera shows the portrait as a print, flat or bent.
namespace mirun::test {

enum class MeshSurface {
    Head,         // the face's depth
    BentPrint,    // the portrait printed and bent round an axis through the face
    FlatPrint,    // the portrait printed, held flat
    EyeHoleMask,  // the portrait printed, bent, with eye holes, worn: the head blinks behind
};

enum class MeshEyes {
    Lids,        // painted lids come down
    CrossFaded,  // open and shut pictures cross-faded, as a replay of photos shows a blink
};

struct MeshCamera {
    double blurSigma = 1.0;  // defocus, pixels
    double noiseSigma = 4;
    int jpegQuality = 70;
};

class MeshHead {
public:
    // A print is bent as `bend` says; without one, round a vertical axis with a radius of 80 mm.
    explicit MeshHead(Portrait portrait, MeshSurface surface = MeshSurface::Head,
                      MeshEyes eyes = MeshEyes::Lids, MeshCamera camera = {},
                      std::optional<PrintBend> bend = std::nullopt);

    // pose.scale is the size of the portrait at the nose tip's distance; eyesClosed 0 to 1.
    QImage Frame(const LiveHeadPose& pose, unsigned noiseSeed) const;

private:
    struct Vertex {
        double x = 0;  // portrait pixels
        double y = 0;
        double depth = 0;    // millimetres towards the camera
        bool still = false;  // the portrait's border around a head: the background stays
    };
    QImage Eyes(double closed) const;
    // Draws the surface as the pose shows it over what the frame holds, nearest first; what
    // falls in an eye hole of a mask is left as it was.
    void Draw(QImage& frame, const LiveHeadPose& pose) const;

    Portrait portrait_;
    MeshSurface surface_;
    MeshEyes eyes_;
    MeshCamera camera_;
    double millimetresPerPixel_ = 0;
    std::vector<Vertex> vertices_;
    std::vector<std::array<int, 3>> triangles_;
    double pivot_ = 0;                        // the surface turns about this depth
    std::vector<EyeHole> holes_;              // of a mask, in portrait pixels
    std::shared_ptr<const MeshHead> wearer_;  // behind a mask
};

}  // namespace mirun::test
