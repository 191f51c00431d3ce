#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>

#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/text/ByteString.h"
#include "capture/face/library/FaceSDKApi.h"

namespace mirun {

// Starts the face engine once for the process; true when it is ready. A call while it is
// ready returns at once; a call while BeginFaceEngineStart's worker still loads waits for it
// and takes its outcome. Main thread.
bool StartFaceEngine();

// Loads the face engine on a worker thread and returns at once, so that start-up can show its
// splash meanwhile. Nothing uses the engine before it is ready: every user goes through
// StartFaceEngine, which waits for the worker. onDone (may be empty) runs on the worker once
// the load has ended; it must not wait for the engine itself (post to the main thread
// instead). Call it once, before any other face call of the process.
void BeginFaceEngineStart(std::function<void()> onDone);

struct TFaceTemplateRecord {
    std::string hn;  // the person the template belongs to
    FSDK_FaceTemplate Template{};
};

// ---- Engine and template store state ----------------------------------------------------------
extern std::atomic<bool> FaceSDKReady;
extern std::atomic<bool> PatientTemplateMemoryReady;
// Nothing in the station adds to the store; the searches then answer with an empty text.
extern std::vector<TFaceTemplateRecord> PatientFaceTemplates;
extern std::mutex PatientFaceTemplatesLock;
inline constexpr std::int32_t FaceDetectionThresholdValue = 3;
// 1040 zero bytes: no template.
inline constexpr TFaceTemplateArrayData EmptyFaceTemplate{};
// The template of the last card photo.
extern TFaceTemplateArrayData CardFaceTemplate;

// Still-picture face templates and a best-match search over the template store. Class
// methods only. Library errors are logged and leave the result empty; with the engine not
// ready nothing is called and nothing is logged.
class TKavixFaceRecognition {
public:
    TKavixFaceRecognition() = delete;

    // The template of the picture's face, or initial (all zero by default) unchanged when none
    // could be made.
    static TFaceTemplateArrayData GetFaceTemplateFromHBitmap(
        const QImage& xHBitmap, const TFaceTemplateArrayData& initial = EmptyFaceTemplate);
    static std::string FindMatchingFaceWithTemplate(
        const TFaceTemplateArrayData& aFaceTemplateBytes);
    static std::string FindMatchingPatientFace(const QImage& xHBitmap);
    static void InitializePatientTemplateMemory();
    static void RebuildPatientTemplate();
    static void UpdatePatientTemplate(const std::string& hn);
    // The process's RemoteMessageHandler once the unit is in use; ignores its message.
    static void RBUpdatePatientImageTemplate(const std::string& msg);
};

// ---- Routines of the unit ----------------------------------------------------------------------
// The 1040 template bytes of the picture's one face, or empty.
ByteString ExtractFaceTemplate(const QImage& xHBitmap);
// Keys of the best matches (at most n, similarity at least threshold) as comma text, best
// first; only the first 500 hits in store order are ranked.
std::string MatchFaceTemplateList(const FSDK_FaceTemplate& probe, std::int32_t n, float threshold);
std::string FindPatientFaceInBitmap(const QImage& xHBitmap);
void ResetPatientTemplateMemory();
// "0A FF 12": two upper-case digits a byte, one blank between; empty for no bytes.
std::string FaceBytesToHex(const ByteString& bytes);
std::string FaceTemplateToHex(const TFaceTemplateArrayData& faceTemplate);

}  // namespace mirun
