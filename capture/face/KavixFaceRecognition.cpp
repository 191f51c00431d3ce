/*
 * Starts the face engine once and uses it to turn still pictures into face templates and match
 * them against the patient template list. The start runs either in the background through
 * BeginFaceEngineStart or on demand in StartFaceEngine. startMutex and PendingStart keep the two
 * from loading twice, and FaceSDKReady turns true only after StartFaceEngine has seen a successful
 * Initialize. Each picture path first goes through EngineReady, which may block while the engine
 * loads.
 */
#include "capture/face/KavixFaceRecognition.h"

#include <algorithm>
#include <future>
#include <optional>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/GuardedHandler.h"

namespace mirun {
namespace {

// Guards PendingStart and the slow path of StartFaceEngine.
std::mutex startMutex;

// The load begun by BeginFaceEngineStart until StartFaceEngine has taken its outcome; under
// startMutex. Made on first use, so it is destroyed (waiting for a worker that still runs)
// before the library's model it loads into.
std::future<std::int32_t>& PendingStart() {
    // A default future is not valid; it is valid only while a load has begun and its code has not
    // yet been taken.
    static std::future<std::int32_t> pending;
    return pending;
}

// Still pictures pass their own detection settings with each call: the capture frame and the
// tracking thread detect at the same time with other values.
constexpr FaceDetectionSettings kStillPictureSettings{
    .handleArbitraryRotations = false,
    .determineFaceRotationAngle = true,
    .internalResizeWidth = 384,
    .threshold = FaceDetectionThresholdValue,
};

// The unit's initialization, on its first use: a global assigned from another file's static
// initializer might be constructed only afterwards.
void InitializeUnit() {
    static const bool initialized = [] {
        RemoteMessageHandler = &TKavixFaceRecognition::RBUpdatePatientImageTemplate;
        return true;
    }();
    (void)initialized;
}

// The template of the picture's face; nothing when a library call failed (logged).
std::optional<FSDK_FaceTemplate> TemplateOfPicture(const QImage& picture) {
    FaceSDKApi& api = FaceEngineApi();
    FaceImageHandle image = 0;
    const std::int32_t loaded = api.LoadImageFromHBitmap(&image, picture);
    if (loaded != kFaceSdkOk) {
        MainLog().Error("Error Loading JPEG from HBitMap : " + std::to_string(loaded));
        return std::nullopt;
    }
    // Each step runs only when the one before succeeded; the image is freed on every path past a
    // successful load.
    std::optional<FSDK_FaceTemplate> result;
    TFacePosition position;
    FSDK_Features features{};
    FSDK_FaceTemplate faceTemplate{};
    if (api.DetectFace(image, kStillPictureSettings, &position) != kFaceSdkOk) {
        MainLog().Error("No faces found. Try to lower the Minimal Face Quality parameter");
    } else if (api.DetectEyesInRegion(image, position, &features) != kFaceSdkOk) {
        MainLog().Error("Error detection facial features.");
    } else if (api.GetFaceTemplateInRegion(image, position, &faceTemplate) != kFaceSdkOk) {
        MainLog().Error("Error retrieving face template.");
    } else {
        result = faceTemplate;
        MainLog().Message("Result > " + std::to_string(faceTemplate.size()));
    }
    api.FreeImage(image);
    return result;
}

bool EngineReady() {
    // Otherwise the caller's thread waits for a pending load or initializes the engine itself.
    return FaceSDKReady.load() || StartFaceEngine();
}

}  // namespace

std::atomic<bool> FaceSDKReady{false};
TFaceTemplateArrayData CardFaceTemplate{};

bool StartFaceEngine() {
    InitializeUnit();
    if (FaceSDKReady.load()) {
        return true;
    }
    std::lock_guard lock(startMutex);
    // Checked again under the lock, because another thread may have finished the start while this
    // one waited.
    if (FaceSDKReady.load()) {
        return true;
    }
    std::future<std::int32_t>& pending = PendingStart();
    // get waits for the worker and leaves the future invalid, so after a failure the next call
    // initializes directly instead of waiting again.
    const std::int32_t code = pending.valid() ? pending.get() : FaceEngineApi().Initialize();
    if (code != kFaceSdkOk) {
        MainLog().Error("StartFaceEngine : FSDK_Initialize failed : " + std::to_string(code) + " " +
                        std::string(FaceSdkCodeText(code)));
        // FaceSDKReady stays false, so later calls try again.
        return false;
    }
    FaceSDKReady.store(true);
    MainLog().Message("StartFaceEngine : face engine ready");
    return true;
}

void BeginFaceEngineStart(std::function<void()> onDone) {
    InitializeUnit();
    const auto announce = [](const std::function<void()>& done) {
        if (done) {
            RunGuardedHandler("BeginFaceEngineStart", done);
        }
    };
    {
        std::lock_guard lock(startMutex);
        // A call made while a load is pending returns without running its own onDone.
        if (PendingStart().valid()) {
            return;  // already loading
        }
        if (!FaceSDKReady.load()) {
            try {
                // The worker does not set FaceSDKReady. onDone runs once Initialize returns, and
                // the engine counts as ready only after a later StartFaceEngine takes the code.
                // code stays kFaceSdkFailed if the guarded call did not set it.
                PendingStart() = std::async(std::launch::async, [announce, onDone] {
                    std::int32_t code = kFaceSdkFailed;
                    RunGuardedHandler("BeginFaceEngineStart",
                                      [&code] { code = FaceEngineApi().Initialize(); });
                    announce(onDone);
                    return code;
                });
                return;
            } catch (const std::system_error& e) {
                // No thread to spare: StartFaceEngine loads the engine itself.
                MainLog().Error(std::string("BeginFaceEngineStart : ") + e.what());
            }
        }
    }
    // Runs after the lock is released, when the engine is already ready or no thread could be
    // started, so onDone may call StartFaceEngine without blocking on startMutex.
    announce(onDone);
}

ByteString ExtractFaceTemplate(const QImage& xHBitmap) {
    if (!EngineReady()) {
        return {};
    }
    const auto faceTemplate = TemplateOfPicture(xHBitmap);
    if (!faceTemplate) {
        return {};
    }
    return ByteString(faceTemplate->begin(), faceTemplate->end());
}

std::string FindPatientFaceInBitmap(const QImage& xHBitmap) {
    if (!EngineReady() || !PatientTemplateMemoryReady.load()) {
        return {};
    }
    const auto faceTemplate = TemplateOfPicture(xHBitmap);
    if (!faceTemplate) {
        return {};
    }
    return MatchFaceTemplateList(*faceTemplate, 10, 0.8f);
}

std::string FaceBytesToHex(const ByteString& bytes) {
    // Two upper-case hex digits per byte, separated by blanks: bytes 0x0A 0xFF give "0A FF".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!hex.empty()) {
            hex += ' ';
        }
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::string FaceTemplateToHex(const TFaceTemplateArrayData& faceTemplate) {
    return FaceBytesToHex(ByteString(faceTemplate.begin(), faceTemplate.end()));
}

TFaceTemplateArrayData TKavixFaceRecognition::GetFaceTemplateFromHBitmap(
    const QImage& xHBitmap, const TFaceTemplateArrayData& initial) {
    const ByteString bytes = ExtractFaceTemplate(xHBitmap);
    MainLog().Message("Hex of tbytes : " + FaceBytesToHex(bytes));
    TFaceTemplateArrayData result = initial;
    // Copies at most the array's size. A shorter or empty template leaves the rest of initial as
    // it was, so a failed extraction returns initial unchanged.
    std::copy_n(bytes.begin(), std::min(bytes.size(), result.size()), result.begin());
    return result;
}

std::string TKavixFaceRecognition::FindMatchingFaceWithTemplate(
    const TFaceTemplateArrayData& aFaceTemplateBytes) {
    MainLog().Message("TKavixFaceRecognition.FindMatchingFaceWithTemplate Start : " +
                      FaceTemplateToHex(aFaceTemplateBytes));
    return MatchFaceTemplateList(aFaceTemplateBytes, 10, 0.8f);
}

std::string TKavixFaceRecognition::FindMatchingPatientFace(const QImage& xHBitmap) {
    return FindPatientFaceInBitmap(xHBitmap);
}

void TKavixFaceRecognition::InitializePatientTemplateMemory() {
    ResetPatientTemplateMemory();
}

// Like UpdatePatientTemplate below, this only makes sure the engine is started.
void TKavixFaceRecognition::RebuildPatientTemplate() {
    EngineReady();
}

void TKavixFaceRecognition::UpdatePatientTemplate(const std::string& /*hn*/) {
    EngineReady();
}

// InitializeUnit sets this as RemoteMessageHandler; it ignores the message.
void TKavixFaceRecognition::RBUpdatePatientImageTemplate(const std::string& /*msg*/) {}

}  // namespace mirun
