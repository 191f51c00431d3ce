// The face library on still pictures made from the packaged portrait: detection and face
// width, eyes, templates and matching, the detection settings, and the image handles.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/face/library/FaceSDK.h"
#include "tools/standin/face/FaceFixtures.h"

namespace mirun {
namespace {

using test::FaceFrame;
using test::FacePose;
using test::FaceScene;
using test::LoadedFaceImage;
using test::SceneFrame;

// The settings the engine wrapper detects with, and those of the capture frame.
constexpr FaceDetectionSettings kWrapperSettings{false, true, 384, 3};
constexpr FaceDetectionSettings kFrameSettings{false, true, 600, 5};

class FaceSDKStillPicture : public testing::Test {
protected:
    // Runs once for the whole suite; a failed start stops every test in it, since nothing below
    // works without the library.
    static void SetUpTestSuite() { ASSERT_EQ(FSDK_Initialize(), kFaceSdkOk); }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function
    // that returns a value. A failed detection is reported, but the position is still returned.
    static TFacePosition Detect(const QImage& picture,
                                const FaceDetectionSettings& settings = kWrapperSettings) {
        LoadedFaceImage image(picture);
        TFacePosition position;
        EXPECT_EQ(FSDK_DetectFace(image.Handle(), settings, &position), kFaceSdkOk);
        return position;
    }

    // Follows the library's full chain: detect the face, fit the landmarks inside the detected
    // region, render the "Expression" attribute text, then read the "EyesOpen" confidence out of
    // that text.
    static float EyesOpen(const QImage& picture) {
        LoadedFaceImage image(picture);
        TFacePosition position;
        FSDK_Features features{};
        // 1024 bytes holds the whole attribute text. The test at 141 shows that a buffer too small
        // for it is refused.
        char values[1024];
        float eyesOpen = -1;
        EXPECT_EQ(FSDK_DetectFace(image.Handle(), kWrapperSettings, &position), kFaceSdkOk);
        EXPECT_EQ(FSDK_DetectEyesInRegion(image.Handle(), position, &features), kFaceSdkOk);
        EXPECT_EQ(FSDK_DetectFacialAttributeUsingFeatures(image.Handle(), features, "Expression",
                                                          values, sizeof values),
                  kFaceSdkOk);
        EXPECT_EQ(FSDK_GetValueConfidence(values, "EyesOpen", &eyesOpen), kFaceSdkOk);
        return eyesOpen;
    }

    // Builds the template from the region the detector returned, so template quality depends on
    // the detection settings in kWrapperSettings.
    static FSDK_FaceTemplate Template(const QImage& picture) {
        LoadedFaceImage image(picture);
        TFacePosition position;
        FSDK_FaceTemplate faceTemplate{};
        EXPECT_EQ(FSDK_DetectFace(image.Handle(), kWrapperSettings, &position), kFaceSdkOk);
        EXPECT_EQ(FSDK_GetFaceTemplateInRegion(image.Handle(), position, &faceTemplate),
                  kFaceSdkOk);
        return faceTemplate;
    }

    // The -1 start lies outside the 0 to 1 range that TemplatesMatchTheSameFaceAboveAnother
    // requires of every real similarity.
    static float Match(const FSDK_FaceTemplate& a, const FSDK_FaceTemplate& b) {
        float similarity = -1;
        EXPECT_EQ(FSDK_MatchFaces(a, b, &similarity), kFaceSdkOk);
        return similarity;
    }
};

TEST_F(FaceSDKStillPicture, FindsTheFaceWithItsWidthAtBothScales) {
    struct Case {
        double scale;
        int width;  // measured on this portrait
    };
    for (const FaceDetectionSettings& settings : {kWrapperSettings, kFrameSettings}) {
        std::vector<int> widths;
        // Face widths expected at two scales of the same frame. The tolerance at 82 is 8 %: 288 ±
        // 23.04 and 226 ± 18.08.
        for (const Case c : {Case{1.2, 288}, Case{1.0, 226}}) {
            SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", resize width "
                                            << settings.internalResizeWidth);
            const TFacePosition position = Detect(FaceFrame({.scale = c.scale}), settings);
            EXPECT_NEAR(position.w, c.width, 0.08 * c.width);
            // The face is drawn centred, so its centre must lie within 30 px of the frame's
            // middle. Its vertical centre must fall between 150 and 400.
            EXPECT_NEAR(position.xc, test::kFaceFrameWidth / 2, 30);
            EXPECT_GT(position.yc, 150);
            EXPECT_LT(position.yc, 400);
            // Widths are pushed in case order, so widths[0] is the 1.2 scale and widths[1] the 1.0
            // scale.
            widths.push_back(position.w);
        }
        // The capture gate's 250 px lies between the two, and the widths keep the scales'
        // proportion: width comes from landmark geometry, not the detector's box.
        EXPECT_GE(widths[0], 250);
        EXPECT_LT(widths[1], 250);
        // The measured widths must keep the 1.2 : 1 proportion of the scales, within 0.06.
        EXPECT_NEAR(static_cast<double>(widths[0]) / widths[1], 1.2, 0.06);
    }
}

TEST_F(FaceSDKStillPicture, ReportsNoFaceWhereThereIsNone) {
    QImage plain(640, 480, QImage::Format_RGB888);
    plain.fill(QColor(120, 130, 140));
    // Requires FaceNotFound both for a scene without a person and for a uniform grey fill.
    for (const QImage& picture : {SceneFrame(FaceScene::NoFace, 0), plain}) {
        LoadedFaceImage image(picture);
        TFacePosition position;
        EXPECT_EQ(FSDK_DetectFace(image.Handle(), kWrapperSettings, &position),
                  kFaceSdkFaceNotFound);
    }
}

TEST_F(FaceSDKStillPicture, FindsOneOfTwoFaces) {
    const TFacePosition position = Detect(SceneFrame(FaceScene::TwoFaces, 0));
    // The abs accepts either face, whichever the detector returns. Its centre must lie 300 ± 40 px
    // to the left or right of the frame's middle.
    EXPECT_NEAR(std::abs(position.xc - test::kFaceFrameWidth / 2), 300, 40);
}

TEST_F(FaceSDKStillPicture, EyesOpenSeparatesOpenFromClosedEyes) {
    // Open eyes must score above 0.9 and closed eyes below 0.5. Each is checked on a scene frame
    // and on the bare portrait.
    EXPECT_GT(EyesOpen(SceneFrame(FaceScene::Still, 0)), 0.9f);
    EXPECT_GT(EyesOpen(test::FacePortrait()), 0.9f);
    EXPECT_LT(EyesOpen(SceneFrame(FaceScene::ClosedEyes, 0)), 0.5f);
    EXPECT_LT(EyesOpen(test::FacePortraitWithEyesClosed()), 0.5f);
}

TEST_F(FaceSDKStillPicture, ExpressionTextCarriesSmileAndEyesOpen) {
    LoadedFaceImage image(SceneFrame(FaceScene::Still, 0));
    TFacePosition position;
    FSDK_Features features{};
    ASSERT_EQ(FSDK_DetectFace(image.Handle(), kWrapperSettings, &position), kFaceSdkOk);
    ASSERT_EQ(FSDK_DetectEyesInRegion(image.Handle(), position, &features), kFaceSdkOk);
    // The eye centres close the 70 points, between the eye corners.
    for (const auto& [centre, first] :
         {std::pair{kLeftEyeCentreFeature, 36}, std::pair{kRightEyeCentreFeature, 42}}) {
        // The indices are the corners of each eye: 36 and 39 for the left, 42 and 45 for the
        // right. The centre's x must lie strictly between them.
        EXPECT_GT(features[centre].x, features[first].x);
        EXPECT_LT(features[centre].x, features[first + 3].x);
    }

    char values[1024];
    ASSERT_EQ(FSDK_DetectFacialAttributeUsingFeatures(image.Handle(), features, "Expression",
                                                      values, sizeof values),
              kFaceSdkOk);
    float smile = -1;
    ASSERT_EQ(FSDK_GetValueConfidence(values, "Smile", &smile), kFaceSdkOk);
    // A resting mouth is no smile.
    EXPECT_LT(smile, 0.5f);

    // Too small a buffer for the text is refused, leaving an empty text behind.
    char tiny[8] = "xxxxxxx";
    EXPECT_EQ(FSDK_DetectFacialAttributeUsingFeatures(image.Handle(), features, "Expression", tiny,
                                                      sizeof tiny),
              kFaceSdkInsufficientBuffer);
    EXPECT_EQ(tiny[0], '\0');
    // An attribute name the library does not know gives its own code, distinct from a known
    // attribute it cannot produce (152).
    EXPECT_EQ(FSDK_DetectFacialAttributeUsingFeatures(image.Handle(), features, "Gender", values,
                                                      sizeof values),
              kFaceSdkUnknownAttribute);
    // Liveness belongs to faces a tracker has followed; a still picture has none.
    EXPECT_EQ(FSDK_DetectFacialAttributeUsingFeatures(image.Handle(), features, "Liveness", values,
                                                      sizeof values),
              kFaceSdkAttributeNotDetected);
}

TEST_F(FaceSDKStillPicture, TemplatesMatchTheSameFaceAboveAnother) {
    // Checked at compile time, so any change to the template's size breaks the build here.
    static_assert(sizeof(FSDK_FaceTemplate) == 1040);
    const FSDK_FaceTemplate large = Template(FaceFrame({.scale = 1.2}));
    // The same face at a different scale and shifted 150 px left and 20 px down. Its template must
    // still match the large one better than the other face's does.
    const FSDK_FaceTemplate small = Template(FaceFrame({.scale = 1.0, .dx = -150, .dy = 20}));
    const FSDK_FaceTemplate portrait = Template(test::FacePortrait());
    const FSDK_FaceTemplate other = Template(test::DistortedMirroredPortrait());
    // The template must differ from a value-initialized one, so building it actually wrote bytes.
    EXPECT_NE(large, FSDK_FaceTemplate{});

    EXPECT_FLOAT_EQ(Match(large, large), 1.0f);
    const float same = Match(large, small);
    const float sameFromPortrait = Match(portrait, small);
    const float different = Match(large, other);
    const float differentFromPortrait = Match(portrait, other);
    // Writes the two similarities into gtest's test report, so their values can be read even when
    // the test passes.
    RecordProperty("same", std::to_string(same));
    RecordProperty("different", std::to_string(different));
    EXPECT_GT(same, different);
    EXPECT_GT(sameFromPortrait, differentFromPortrait);
    // Matching is symmetric: the order of the two templates does not change the figure.
    EXPECT_FLOAT_EQ(Match(large, small), Match(small, large));
    for (const float similarity : {same, sameFromPortrait, different, differentFromPortrait}) {
        EXPECT_GE(similarity, 0.0f);
        EXPECT_LE(similarity, 1.0f);
    }
}

TEST_F(FaceSDKStillPicture, RefusesBytesThatAreNoTemplate) {
    const FSDK_FaceTemplate good = Template(test::FacePortrait());
    FSDK_FaceTemplate damaged = good;
    // Flips a single bit in the middle of an otherwise valid template.
    damaged[500] ^= 0x01;
    float similarity = -1;
    EXPECT_EQ(FSDK_MatchFaces(good, FSDK_FaceTemplate{}, &similarity), kFaceSdkInvalidTemplate);
    EXPECT_EQ(FSDK_MatchFaces(damaged, good, &similarity), kFaceSdkInvalidTemplate);
    // Both refused calls leave the output untouched, so a caller cannot mistake it for a
    // similarity.
    EXPECT_EQ(similarity, -1);
}

TEST_F(FaceSDKStillPicture, RegionsReachingOutOfThePictureAreClipped) {
    // The face pushed half out of the picture's left edge: the search region and the
    // template crop reach beyond the picture.
    const QImage edge = FaceFrame({.scale = 1.2, .dx = -600});
    // Detects on the centred frame, then moves the position by the same -600 px as the drawn face.
    // This gives a region reaching past the left edge.
    const TFacePosition centred = Detect(FaceFrame({.scale = 1.2}));
    TFacePosition shifted = centred;
    shifted.xc -= 600;
    LoadedFaceImage image(edge);
    FSDK_Features features{};
    FSDK_FaceTemplate faceTemplate{};
    const std::int32_t eyes = FSDK_DetectEyesInRegion(image.Handle(), shifted, &features);
    // Either finding the eyes or reporting none is accepted. What is checked is that no other
    // code, such as an argument error, comes back.
    EXPECT_TRUE(eyes == kFaceSdkOk || eyes == kFaceSdkFeaturesNotFound) << eyes;
    const std::int32_t made = FSDK_GetFaceTemplateInRegion(image.Handle(), shifted, &faceTemplate);
    EXPECT_TRUE(made == kFaceSdkOk || made == kFaceSdkFeaturesNotFound) << made;

    // Wholly outside, or of no size: no eyes, no template.
    for (const TFacePosition& outside :
         {TFacePosition{-2000, 300, 280, 0}, TFacePosition{640, 5000, 280, 0}}) {
        EXPECT_EQ(FSDK_DetectEyesInRegion(image.Handle(), outside, &features),
                  kFaceSdkFeaturesNotFound);
        EXPECT_EQ(FSDK_GetFaceTemplateInRegion(image.Handle(), outside, &faceTemplate),
                  kFaceSdkFeaturesNotFound);
    }
    // A zero width is an invalid argument, unlike an off-picture region, which simply finds
    // nothing.
    EXPECT_EQ(FSDK_DetectEyesInRegion(image.Handle(), TFacePosition{640, 300, 0, 0}, &features),
              kFaceSdkInvalidArgument);
}

TEST_F(FaceSDKStillPicture, SettingsPassedWithTheCallHoldWhileOthersChangeTheLibraryWide) {
    // The portrait's eye line is tilted a few degrees: the angle shows which settings a
    // detection ran with.
    const QImage picture = SceneFrame(FaceScene::Still, 0);
    // Lets the changer stop as soon as both detecting threads are done. The 100000 bound ends it
    // otherwise.
    std::atomic<bool> done = false;
    std::atomic<int> wrongAngles = 0;
    std::atomic<int> failures = 0;
    // Each thread runs four detections with its own settings. A nonzero angle must appear exactly
    // when rotation was asked for; a failed detection is counted apart from a wrong angle.
    const auto detect = [&](FaceDetectionSettings settings) {
        for (int i = 0; i < 4; ++i) {
            LoadedFaceImage image(picture);
            TFacePosition position;
            if (FSDK_DetectFace(image.Handle(), settings, &position) != kFaceSdkOk) {
                ++failures;
            } else if ((position.angle != 0) != settings.determineFaceRotationAngle) {
                ++wrongAngles;
            }
        }
    };
    std::thread changer([&] {
        for (int i = 0; i < 100000 && !done; ++i) {
            // Flips the library-wide settings on every iteration between the two threads'
            // settings. A detection that read them would get the wrong angle about half the time.
            FSDK_SetFaceDetectionParameters(false, i % 2 == 0, i % 2 == 0 ? 600 : 384);
            FSDK_SetFaceDetectionThreshold(i % 2 == 0 ? 5 : 3);
        }
    });
    std::thread withAngle(detect, FaceDetectionSettings{false, true, 600, 5});
    std::thread withoutAngle(detect, FaceDetectionSettings{false, false, 384, 3});
    withAngle.join();
    withoutAngle.join();
    // Set only after both detecting threads have joined, so the settings keep changing for as long
    // as any detection runs.
    done = true;
    changer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(wrongAngles, 0);
}

// The overload without settings must use whatever was last set library-wide.
TEST_F(FaceSDKStillPicture, LibraryWideSettingsServeTheCallWithout) {
    LoadedFaceImage image(SceneFrame(FaceScene::Still, 0));
    TFacePosition position;
    ASSERT_EQ(FSDK_SetFaceDetectionParameters(false, true, 600), kFaceSdkOk);
    ASSERT_EQ(FSDK_SetFaceDetectionThreshold(5), kFaceSdkOk);
    ASSERT_EQ(FSDK_DetectFace(image.Handle(), &position), kFaceSdkOk);
    EXPECT_NE(position.angle, 0);

    ASSERT_EQ(FSDK_SetFaceDetectionParameters(false, false, 384), kFaceSdkOk);
    ASSERT_EQ(FSDK_DetectFace(image.Handle(), &position), kFaceSdkOk);
    EXPECT_EQ(position.angle, 0);

    // Refused settings leave the last good ones in force.
    EXPECT_EQ(FSDK_SetFaceDetectionParameters(true, true, 384), kFaceSdkUnsupportedValue);
    EXPECT_EQ(FSDK_SetFaceDetectionParameters(false, true, 0), kFaceSdkInvalidArgument);
    EXPECT_EQ(FSDK_SetFaceDetectionThreshold(0), kFaceSdkInvalidArgument);
    const FaceDetectionSettings current = FSDK_CurrentFaceDetectionSettings();
    EXPECT_FALSE(current.determineFaceRotationAngle);
    EXPECT_EQ(current.internalResizeWidth, 384);
    EXPECT_EQ(current.threshold, 5);
}

TEST_F(FaceSDKStillPicture, AHighThresholdAsksForAClearerFaceThanThePortraitShows) {
    LoadedFaceImage image(SceneFrame(FaceScene::Still, 0));
    TFacePosition position;
    // Threshold 40, far above the 3 or 5 used elsewhere, finds no face on the same frame that
    // those settings find.
    EXPECT_EQ(
        FSDK_DetectFace(image.Handle(), FaceDetectionSettings{false, false, 384, 40}, &position),
        kFaceSdkFaceNotFound);
}

TEST_F(FaceSDKStillPicture, PicturesAreCopiedInAndOut) {
    // A 4×3 picture where pixel (x, y) is (60x, 100y, 200). For example, (3, 2) gives (180, 200,
    // 200) and (1, 1) gives (60, 100, 200).
    QImage picture(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            picture.setPixelColor(x, y, QColor(x * 60, y * 100, 200));
        }
    }
    FaceImageHandle image = 0;
    ASSERT_EQ(FSDK_LoadImageFromHBitmap(&image, picture), kFaceSdkOk);
    picture.fill(Qt::black);  // the library kept its own copy

    QImage first;
    ASSERT_EQ(FSDK_SaveImageToHBitmap(image, &first), kFaceSdkOk);
    ASSERT_EQ(first.size(), QSize(4, 3));
    EXPECT_EQ(first.pixelColor(3, 2), QColor(180, 200, 200));
    // Overwriting the first copy must not change the library's image: the second save at 298 still
    // returns the original colours.
    first.fill(Qt::white);  // and the caller owns what it got
    QImage second;
    ASSERT_EQ(FSDK_SaveImageToHBitmap(image, &second), kFaceSdkOk);
    EXPECT_EQ(second.pixelColor(1, 1), QColor(60, 100, 200));

    EXPECT_EQ(FSDK_FreeImage(image), kFaceSdkOk);
    // Once freed, the handle is refused both by a save and by a second free.
    EXPECT_EQ(FSDK_SaveImageToHBitmap(image, &second), kFaceSdkInvalidHandle);
    EXPECT_EQ(FSDK_FreeImage(image), kFaceSdkInvalidHandle);
    // A null QImage cannot be loaded.
    EXPECT_EQ(FSDK_LoadImageFromHBitmap(&image, QImage()), kFaceSdkInvalidArgument);
}

}  // namespace
}  // namespace mirun
