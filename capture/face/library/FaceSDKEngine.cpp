/*
 * Holds what the face library's parts share and the calls that create, export and free pictures.
 * Pictures live in one process-wide handle table as shared, read-only FaceImage objects, so a
 * handle freed on one thread leaves other holders a usable picture until they let go.
 * FSDK_Initialize loads the landmark model once under a mutex and publishes it through an atomic
 * pointer that LandmarkModel reads without locking; until that succeeds, LandmarkModel answers
 * null. FaceSdkCodeText turns result codes into text.
 */
#include "capture/face/library/FaceSDKEngine.h"

#include <atomic>
#include <exception>

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKHandles.h"
#include "capture/face/library/FaceSDKLandmarks.h"

namespace mirun {
namespace facesdk {
namespace {

// A function-local static is built on first use, so the table exists before any caller reaches it,
// whatever order other statics start in.
HandleTable<const FaceImage>& Images() {
    static HandleTable<const FaceImage> images;
    return images;
}

// modelMutex serialises loading, model owns the predictor, and readyModel is the lock-free view
// readers use; readyModel is stored only after model holds a complete predictor.
std::mutex modelMutex;
std::unique_ptr<dlib::shape_predictor> model;
std::atomic<const dlib::shape_predictor*> readyModel{nullptr};

}  // namespace

// call_once makes the conversion run once even when several threads ask at the same time; a
// one-channel picture is used as its own grey version and shares its pixels with bgr_.
const cv::Mat& FaceImage::Gray() const {
    std::call_once(grayOnce_, [this] {
        if (bgr_.channels() == 1) {
            gray_ = bgr_;
        } else {
            cv::cvtColor(bgr_, gray_, cv::COLOR_BGR2GRAY);
        }
    });
    return gray_;
}

void FaceImage::SetLivenessNotes(std::vector<LivenessNote> notes) const {
    std::lock_guard lock(notesMutex_);
    notes_ = std::move(notes);
}

// Returns a copy taken under the lock, so the caller's vector cannot change under it when
// SetLivenessNotes runs later.
std::vector<LivenessNote> FaceImage::LivenessNotes() const {
    std::lock_guard lock(notesMutex_);
    return notes_;
}

FaceImageHandle AddImage(cv::Mat bgr) {
    return Images().Add(std::make_shared<const FaceImage>(std::move(bgr)));
}

std::shared_ptr<const FaceImage> FindImage(FaceImageHandle image) {
    return Images().Find(image);
}

std::size_t ImageCount() {
    return Images().Size();
}

const dlib::shape_predictor* LandmarkModel() {
    return readyModel.load();
}

}  // namespace facesdk

using namespace facesdk;

std::string_view FaceSdkCodeText(std::int32_t code) {
    switch (code) {
        case kFaceSdkOk:
            return "success";
        case kFaceSdkFailed:
            return "failed";
        case kFaceSdkNotInitialized:
            return "face engine not initialised";
        case kFaceSdkModelNotLoaded:
            return "landmark model could not be loaded";
        case kFaceSdkInvalidArgument:
            return "invalid argument";
        case kFaceSdkInvalidHandle:
            return "invalid handle";
        case kFaceSdkFaceNotFound:
            return "no face found";
        case kFaceSdkFeaturesNotFound:
            return "facial features not found";
        case kFaceSdkIdNotFound:
            return "face ID not found";
        case kFaceSdkInsufficientBuffer:
            return "buffer too small";
        case kFaceSdkUnknownAttribute:
            return "unknown attribute";
        case kFaceSdkAttributeNotDetected:
            return "attribute not detected";
        case kFaceSdkValueNotFound:
            return "value not found";
        case kFaceSdkSyntaxError:
            return "syntax error";
        case kFaceSdkParameterNotFound:
            return "unknown parameter";
        case kFaceSdkUnsupportedValue:
            return "unsupported parameter value";
        case kFaceSdkInvalidTemplate:
            return "invalid face template";
        case kFaceSdkCameraNotFound:
            return "camera not found";
        case kFaceSdkFormatNotSupported:
            return "video format not supported";
        case kFaceSdkCameraNotOpened:
            return "camera could not be opened";
        case kFaceSdkGrabFailed:
            return "no frame from the camera";
        default:
            return "unknown result";
    }
}

std::int32_t FSDK_Initialize() {
    std::lock_guard lock(modelMutex);
    // After a successful load a second call returns at once; after a failed load model stays
    // empty, so a later call tries again.
    if (readyModel.load() != nullptr) {
        return kFaceSdkOk;
    }
    try {
        auto loaded = std::make_unique<dlib::shape_predictor>();
        dlib::deserialize(MIRUN_LANDMARK_MODEL) >> *loaded;
        // The landmark indices elsewhere assume this point count, so a model with another count is
        // rejected and nothing is published.
        if (loaded->num_parts() != landmark::kCount) {
            return kFaceSdkModelNotLoaded;
        }
        // The tracker runs on its own thread and each call works on one small picture:
        // OpenCV's pool would otherwise wake a thread per core for every resize.
        cv::setNumThreads(1);
        model = std::move(loaded);
        // Published only after model owns the predictor, so any thread that reads a non-null
        // pointer sees a complete model.
        readyModel.store(model.get());
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkModelNotLoaded;
    }
}

std::int32_t FSDK_LoadImageFromHBitmap(FaceImageHandle* image, const QImage& bitmap) {
    if (image == nullptr || bitmap.isNull()) {
        return kFaceSdkInvalidArgument;
    }
    try {
        // Converting to RGB888 gives three bytes per pixel whatever the source format; view wraps
        // those rows with their stride, since QImage rows may be padded, and cvtColor writes a new
        // Mat, so the stored picture has its own pixels once rgb goes away.
        const QImage rgb = bitmap.convertToFormat(QImage::Format_RGB888);
        const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                           static_cast<std::size_t>(rgb.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
        *image = AddImage(std::move(bgr));
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

std::int32_t FSDK_SaveImageToHBitmap(FaceImageHandle image, QImage* bitmap) {
    if (bitmap == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    const auto picture = FindImage(image);
    if (!picture) {
        return kFaceSdkInvalidHandle;
    }
    try {
        const cv::Mat& bgr = picture->Bgr();
        // target wraps result's own buffer with result's row stride; because it already has the
        // size and type cvtColor produces, the conversion fills result directly, from a grey or a
        // BGR picture.
        QImage result(bgr.cols, bgr.rows, QImage::Format_RGB888);
        if (result.isNull()) {
            return kFaceSdkFailed;
        }
        cv::Mat target(result.height(), result.width(), CV_8UC3, result.bits(),
                       static_cast<std::size_t>(result.bytesPerLine()));
        cv::cvtColor(bgr, target, bgr.channels() == 1 ? cv::COLOR_GRAY2RGB : cv::COLOR_BGR2RGB);
        *bitmap = std::move(result);
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

std::int32_t FSDK_FreeImage(FaceImageHandle image) {
    // Remove drops only the table's reference; a FaceImage still held elsewhere lives on until its
    // last holder lets go.
    return Images().Remove(image) ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

}  // namespace mirun
