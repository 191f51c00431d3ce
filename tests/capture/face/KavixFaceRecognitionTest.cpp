// The face engine wrapper: engine start, still-picture templates on the real library and on
// the scripted engine's failures, and the best-match search over the template store.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/face/KavixFaceRecognition.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScriptedFaceEngine.h"
#include "tools/standin/face/FaceFixtures.h"

namespace mirun {
namespace {

using test::CapturedLog;
using test::FaceCall;
using test::ScriptedFaceEngine;
using test::ScriptedStillPicture;

// This is the exact error text the wrapper logs when detection finds no face. The failure cases
// look for it in the captured log.
constexpr const char* kNoFace = "No faces found. Try to lower the Minimal Face Quality parameter";

// Fresh engine state on the given library (nullptr: the real one) for each test.
class FaceEngineState : public testing::Test {
protected:
    // Installs the given library, keeping the one it replaced for TearDown. It resets the
    // wrapper's ready flags and its template store, so each test starts with an engine not yet
    // started and an empty store.
    void Use(FaceSDKApi* api) {
        previous_ = SetFaceEngineApi(api);
        FaceSDKReady = false;
        PatientTemplateMemoryReady = false;
        PatientFaceTemplates.clear();
    }
    // Restores the library that was in place before Use and empties the store that all tests
    // share.
    void TearDown() override {
        PatientFaceTemplates.clear();
        SetFaceEngineApi(previous_);
    }

    // Appends one key and template pair to the global store that the match search walks, in
    // insertion order.
    static void Store(const std::string& hn, const FSDK_FaceTemplate& faceTemplate) {
        PatientFaceTemplates.push_back({hn, faceTemplate});
    }

    FaceSDKApi* previous_ = nullptr;
};

class ScriptedFaceRecognition : public FaceEngineState {
protected:
    // The scripted engine and the log capture are members, so each test gets fresh ones.
    void SetUp() override { Use(&engine); }

    ScriptedFaceEngine engine;
    CapturedLog log;
};

class RealFaceRecognition : public FaceEngineState {
protected:
    // nullptr selects the real library. The engine must start for every test in this fixture, or
    // the test stops here.
    void SetUp() override {
        Use(nullptr);
        ASSERT_TRUE(StartFaceEngine());
    }

    static FSDK_FaceTemplate TemplateOf(const QImage& picture) {
        const TFaceTemplateArrayData bytes =
            TKavixFaceRecognition::GetFaceTemplateFromHBitmap(picture);
        // A result equal to EmptyFaceTemplate means no face was found, so each fixture picture
        // must yield a non-empty template.
        EXPECT_NE(bytes, EmptyFaceTemplate);
        return bytes;
    }

    CapturedLog log;
};

TEST_F(ScriptedFaceRecognition, StartsTheEngineOnceAndInstallsTheRemoteHandler) {
    EXPECT_TRUE(StartFaceEngine());
    EXPECT_TRUE(StartFaceEngine());
    EXPECT_TRUE(FaceSDKReady);
    // Two starts make only one Initialize call: once the engine is ready, a start returns true
    // without calling the library.
    EXPECT_EQ(engine.CallCount(FaceCall::Initialize), 1);

    // The handler is the wrapper's, which does nothing with its message.
    ASSERT_TRUE(RemoteMessageHandler);
    // target with the plain function-pointer type returns non-null only when the std::function
    // holds exactly such a pointer. That pointer is then compared with the wrapper's own function.
    ASSERT_NE(RemoteMessageHandler.target<void (*)(const std::string&)>(), nullptr);
    EXPECT_EQ(*RemoteMessageHandler.target<void (*)(const std::string&)>(),
              &TKavixFaceRecognition::RBUpdatePatientImageTemplate);
    // Calling the handler adds no log line and no engine call: the single recorded call is still
    // the Initialize.
    const auto linesBefore = log.Lines().size();
    RemoteMessageHandler("anything");
    EXPECT_EQ(log.Lines().size(), linesBefore);
    EXPECT_EQ(engine.Calls().size(), 1u);
}

TEST_F(ScriptedFaceRecognition, AnEngineThatDoesNotStartIsTriedAgainAndCallsNothingElse) {
    // The next three Initialize calls fail with ModelNotLoaded: this start, then the template call
    // and the extraction below. The fourth, made by the final extraction, succeeds.
    engine.FailCalls(FaceCall::Initialize, kFaceSdkModelNotLoaded, 3);
    EXPECT_FALSE(StartFaceEngine());
    EXPECT_FALSE(FaceSDKReady);
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_NE(log.Errors()[0].find(std::to_string(kFaceSdkModelNotLoaded)), std::string::npos);

    // Each routine that needs the engine tries to start it, then returns quietly.
    TFaceTemplateArrayData initial{};
    // The non-zero fill shows that the passed-in result comes back unchanged when the engine
    // cannot start.
    initial.fill(0x5A);
    EXPECT_EQ(TKavixFaceRecognition::GetFaceTemplateFromHBitmap(test::FacePortrait(), initial),
              initial);
    EXPECT_TRUE(ExtractFaceTemplate(test::FacePortrait()).empty());
    // Exactly three Initialize calls and no other library call. The no-face error is absent
    // because detection never ran.
    EXPECT_EQ(engine.CallCount(FaceCall::Initialize), 3);
    const std::vector<FaceCall> onlyStarts(3, FaceCall::Initialize);
    EXPECT_EQ(engine.Calls(), onlyStarts);
    EXPECT_FALSE(log.Contains(kNoFace));
    EXPECT_EQ(log.Errors().size(), 3u);  // the start failures only

    // Now the engine starts: the next routine finds it ready.
    EXPECT_EQ(ExtractFaceTemplate(test::FacePortrait()).size(), 1040u);
    // The fourth Initialize succeeded, so the flag is now set and the template came back at its
    // full 1040 bytes.
    EXPECT_TRUE(FaceSDKReady);
}

// A background start blocks inside Initialize until it is released. Meanwhile a template request
// on another thread must wait for that load rather than start one of its own.
TEST_F(ScriptedFaceRecognition, ABackgroundStartIsWaitedForByEveryUserOfTheEngine) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> loading;
    // The hook runs inside the scripted Initialize. It signals that loading has begun, then waits
    // on the shared future until the test releases it.
    engine.SetCallHook([&loading, released](FaceCall call) {
        if (call == FaceCall::Initialize) {
            loading.set_value();
            released.wait();
        }
    });
    std::atomic<int> announced{0};
    BeginFaceEngineStart([&announced] { ++announced; });
    // Waits until the worker is inside Initialize, so the request below finds a start already in
    // progress.
    loading.get_future().wait();

    // A still picture asked for meanwhile waits for the load instead of starting its own.
    auto picture = std::async(std::launch::async,
                              [] { return ExtractFaceTemplate(test::FacePortrait()).size(); });
    EXPECT_FALSE(FaceSDKReady);
    // Gives the async request 50 ms to call Initialize itself if it would. A second call would
    // show in the count below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it run ahead if it would
    release.set_value();

    // get blocks until the request finishes, which can only happen after the release. It then
    // yields a full template.
    EXPECT_EQ(picture.get(), 1040u);
    EXPECT_TRUE(FaceSDKReady);
    EXPECT_EQ(announced.load(), 1);
    const auto calls = engine.Calls();
    EXPECT_EQ(engine.CallCount(FaceCall::Initialize), 1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), FaceCall::Initialize);
    // A later start finds the engine ready and makes no new Initialize call.
    EXPECT_TRUE(StartFaceEngine());
    EXPECT_EQ(engine.CallCount(FaceCall::Initialize), 1);
    engine.SetCallHook({});
}

// The background start fails once. Its error is logged a single time, when the next
// StartFaceEngine takes the worker's outcome and returns false.
TEST_F(ScriptedFaceRecognition, ABackgroundStartThatFailsIsReportedOnceAndTriedAgainLater) {
    engine.FailCalls(FaceCall::Initialize, kFaceSdkModelNotLoaded, 1);
    std::promise<void> ended;
    BeginFaceEngineStart([&ended] { ended.set_value(); });
    ended.get_future().wait();

    EXPECT_FALSE(StartFaceEngine());
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_NE(log.Errors()[0].find("FSDK_Initialize failed"), std::string::npos);
    // The worker's outcome is taken once: the next start loads again, here successfully.
    EXPECT_TRUE(StartFaceEngine());
    // One Initialize came from the worker and one from the second StartFaceEngine. The first
    // StartFaceEngine only collected the worker's result.
    EXPECT_EQ(engine.CallCount(FaceCall::Initialize), 2);
}

TEST_F(ScriptedFaceRecognition, ABackgroundStartOfAReadyEngineOnlyAnnounces) {
    ASSERT_TRUE(StartFaceEngine());
    int announced = 0;
    BeginFaceEngineStart([&announced] { ++announced; });
    // With the engine already ready, the callback has run before BeginFaceEngineStart returns, so
    // a plain int suffices here.
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(engine.CallCount(FaceCall::Initialize), 1);
}

// The detection settings travel with each detect call: arbitrary rotations off, rotation angle on,
// resize width 384, threshold 3.
TEST_F(ScriptedFaceRecognition, DetectsWithItsOwnSettingsPassedWithTheCall) {
    ASSERT_EQ(ExtractFaceTemplate(test::FacePortrait()).size(), 1040u);
    const auto settings = engine.LastDetectionSettings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_FALSE(settings->handleArbitraryRotations);
    EXPECT_TRUE(settings->determineFaceRotationAngle);
    EXPECT_EQ(settings->internalResizeWidth, 384);
    EXPECT_EQ(settings->threshold, 3);
    // Nothing library-wide is touched: the capture frame's settings stay its own.
    EXPECT_TRUE(engine.DetectionParametersSet().empty());
    EXPECT_TRUE(engine.DetectionThresholdsSet().empty());
    EXPECT_TRUE(log.Contains("Result > 1040"));
}

// Describes one step to fail: the call that fails, the error it must log (nullptr for a load
// failure), and the exact list of library calls expected, ending with FreeImage whenever a picture
// was loaded.
struct ExtractionFailure {
    const char* name;
    FaceCall call;
    const char* error;  // nullptr: the picture could not be loaded
    std::vector<FaceCall> calls;
};

// For each step, a fresh scripted engine is installed directly rather than through Use. The ready
// flag set by the StartFaceEngine below therefore stays set, and extraction goes straight to
// loading the picture.
TEST_F(ScriptedFaceRecognition, EachFailingStepLogsItsErrorLeavesTheResultAndFreesThePicture) {
    using enum FaceCall;
    const ExtractionFailure failures[] = {
        {"load", LoadImageFromHBitmap, nullptr, {LoadImageFromHBitmap}},
        {"detect", DetectFace, kNoFace, {LoadImageFromHBitmap, DetectFace, FreeImage}},
        {"eyes",
         DetectEyesInRegion,
         "Error detection facial features.",
         {LoadImageFromHBitmap, DetectFace, DetectEyesInRegion, FreeImage}},
        {"template",
         GetFaceTemplateInRegion,
         "Error retrieving face template.",
         {LoadImageFromHBitmap, DetectFace, DetectEyesInRegion, GetFaceTemplateInRegion,
          FreeImage}},
    };
    ASSERT_TRUE(StartFaceEngine());
    for (const ExtractionFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        ScriptedFaceEngine stepEngine;
        SetFaceEngineApi(&stepEngine);
        CapturedLog stepLog;
        // Only the named call fails, with the generic failure code. Every step before it succeeds.
        stepEngine.FailCalls(failure.call, kFaceSdkFailed);
        TFaceTemplateArrayData initial{};
        // One marked byte makes the passed-in result distinguishable from an empty template.
        initial[0] = 7;

        EXPECT_EQ(TKavixFaceRecognition::GetFaceTemplateFromHBitmap(test::FacePortrait(), initial),
                  initial);
        EXPECT_EQ(stepEngine.Calls(), failure.calls);
        // No image is left open: each path after a successful load ends in FreeImage, and a failed
        // load opens none.
        EXPECT_EQ(stepEngine.OpenImages(), 0u);
        // A load failure has no fixed text. Its message carries the library's error code.
        const std::string expected =
            failure.error != nullptr
                ? failure.error
                : "Error Loading JPEG from HBitMap : " + std::to_string(kFaceSdkFailed);
        EXPECT_EQ(stepLog.Errors(), std::vector<std::string>{expected});
        EXPECT_TRUE(stepLog.Contains("Hex of tbytes : "));
        const auto messages = stepLog.Messages();
        // The hex line is logged even on failure and matches its prefix exactly, so its hex part
        // is empty.
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Hex of tbytes : "), messages.end());
        // "Result > " appears only on success, as DetectsWithItsOwnSettingsPassedWithTheCall
        // shows.
        EXPECT_FALSE(stepLog.Contains("Result > "));
    }
}

// Before the store is initialized, the search returns "" without even loading the picture. Once
// initialized, an empty store gives "" without any MatchFaces call.
TEST_F(ScriptedFaceRecognition, SearchesAnswerEmptyUntilTheStoreIsReadyAndOverAnEmptyStore) {
    EXPECT_EQ(TKavixFaceRecognition::FindMatchingPatientFace(test::FacePortrait()), "");
    EXPECT_EQ(engine.CallCount(FaceCall::LoadImageFromHBitmap), 0);

    TKavixFaceRecognition::InitializePatientTemplateMemory();
    EXPECT_TRUE(PatientTemplateMemoryReady);
    EXPECT_EQ(TKavixFaceRecognition::FindMatchingPatientFace(test::FacePortrait()), "");
    EXPECT_EQ(TKavixFaceRecognition::FindMatchingFaceWithTemplate(EmptyFaceTemplate), "");
    EXPECT_EQ(engine.CallCount(FaceCall::MatchFaces), 0);

    // The store is emptied once: a later reset leaves it as it is.
    Store("HN1", {});
    // The store was already initialized above, so this reset keeps the one entry.
    ResetPatientTemplateMemory();
    EXPECT_EQ(PatientFaceTemplates.size(), 1u);
    engine.SetStillPicture({.similarity = 0.8f});
    // Similarity 0.8 is a hit and 0.79 below is not, so the threshold lies between them. With one
    // entry the answer is just its key.
    EXPECT_EQ(TKavixFaceRecognition::FindMatchingPatientFace(test::FacePortrait()), "HN1");
}

TEST_F(ScriptedFaceRecognition, TheSearchLogsTheProbeAndQuotesKeysAsCommaText) {
    ASSERT_TRUE(StartFaceEngine());
    // Keys with a blank, a comma or a quote are quoted as comma text, with inner quotes doubled:
    // e"f becomes "e""f", while a plain key stays bare.
    for (const char* hn : {"a b", "c,d", "e\"f", "plain"}) {
        Store(hn, {});
    }
    engine.SetStillPicture({.similarity = 0.9f});
    TFaceTemplateArrayData probe{};
    probe[0] = 0xAB;
    probe[1039] = 0x0F;

    EXPECT_EQ(TKavixFaceRecognition::FindMatchingFaceWithTemplate(probe),
              R"("a b","c,d","e""f",plain)");
    const std::string hex = FaceTemplateToHex(probe);
    // Three characters per byte minus the final blank: 1040 × 3 − 1 = 3119.
    EXPECT_EQ(hex.size(), 1040u * 3 - 1);
    EXPECT_EQ(hex.substr(0, 6), "AB 00 ");
    EXPECT_EQ(hex.substr(hex.size() - 3), " 0F");
    EXPECT_TRUE(log.Contains("TKavixFaceRecognition.FindMatchingFaceWithTemplate Start : " + hex));

    // Below the threshold nothing is a hit.
    engine.SetStillPicture({.similarity = 0.79f});
    EXPECT_EQ(TKavixFaceRecognition::FindMatchingFaceWithTemplate(probe), "");
}

TEST(FaceBytesToHex, WritesTwoUpperCaseDigitsPerByteBetweenBlanks) {
    EXPECT_EQ(FaceBytesToHex(""), "");
    EXPECT_EQ(FaceBytesToHex(std::string("\x00", 1)), "00");
    // Each byte gives two uppercase hex digits, with single blanks between bytes and none at
    // either end.
    EXPECT_EQ(FaceBytesToHex("\x0a\xff\x12"), "0A FF 12");
}

// The real library makes three templates: the same face at two scales and offsets, and a distorted
// mirrored portrait as a different face.
TEST_F(RealFaceRecognition, MakesATemplateOfAPictureThatMatchesTheSameFaceAboveAnother) {
    const FSDK_FaceTemplate large = TemplateOf(test::FaceFrame({.scale = 1.2}));
    const FSDK_FaceTemplate small =
        TemplateOf(test::FaceFrame({.scale = 1.0, .dx = -150, .dy = 20}));
    const FSDK_FaceTemplate other = TemplateOf(test::DistortedMirroredPortrait());
    EXPECT_EQ(ExtractFaceTemplate(test::FacePortrait()).size(), 1040u);
    EXPECT_TRUE(log.Contains("Result > 1040"));
    const auto messages = log.Messages();
    const auto hexLine = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("Hex of tbytes : ");
    });
    ASSERT_NE(hexLine, messages.end());
    EXPECT_EQ(hexLine->size(), std::string("Hex of tbytes : ").size() + 1040 * 3 - 1);

    // Best first: the same face above the other one, whatever their store order.
    Store("other", other);
    Store("same", small);
    // Keys come back best first and are cut to the count asked for. A count of 0 gives an empty
    // string.
    EXPECT_EQ(MatchFaceTemplateList(large, 10, 0.0f), "same,other");
    EXPECT_EQ(MatchFaceTemplateList(large, 1, 0.0f), "same");
    EXPECT_EQ(MatchFaceTemplateList(large, 0, 0.0f), "");
}

// With no face found, the passed default (EmptyFaceTemplate here) comes back. Exactly one error is
// logged, the no-face text, and the empty hex line is still written.
TEST_F(RealFaceRecognition, APictureWithoutAFaceLeavesTheResultAsPassed) {
    const TFaceTemplateArrayData result = TKavixFaceRecognition::GetFaceTemplateFromHBitmap(
        test::SceneFrame(test::FaceScene::NoFace, 0));
    EXPECT_EQ(result, EmptyFaceTemplate);
    EXPECT_EQ(log.Errors(), std::vector<std::string>{kNoFace});
    const auto messages = log.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Hex of tbytes : "), messages.end());
}

// The store holds 500 copies of the other face first, then 10 copies of the probe itself.
TEST_F(RealFaceRecognition, OnlyTheFirst500HitsAreRankedAndAtMostNKeysReturned) {
    const FSDK_FaceTemplate probe = TemplateOf(test::FaceFrame({.scale = 1.2}));
    const FSDK_FaceTemplate other = TemplateOf(test::DistortedMirroredPortrait());
    for (int i = 0; i < 500; ++i) {
        Store("other" + std::to_string(i), other);
    }
    for (int i = 0; i < 10; ++i) {
        Store("same" + std::to_string(i), probe);
    }
    // The better matches stand after the first 500 hits and are never ranked.
    std::string expected;
    // The expected keys are other0..other9: the first ten of the 500 equally similar ranked hits.
    // The identical templates stored after them never enter the ranking.
    for (int i = 0; i < 10; ++i) {
        expected += (i == 0 ? "" : ",") + std::string("other") + std::to_string(i);
    }
    EXPECT_EQ(MatchFaceTemplateList(probe, 10, 0.0f), expected);

    // With fewer hits they are ranked first.
    PatientFaceTemplates.erase(PatientFaceTemplates.begin() + 5,
                               PatientFaceTemplates.begin() + 500);
    // After the erase, 5 others remain ahead of the 10 identical copies, so all 15 are ranked. The
    // identical ones come first in store order, then other0 and other1 fill the count of 12.
    EXPECT_EQ(MatchFaceTemplateList(probe, 12, 0.0f),
              "same0,same1,same2,same3,same4,same5,same6,same7,same8,same9,other0,other1");
}

}  // namespace
}  // namespace mirun
