// One registration press on the main form, from the click to the result form, with HTTPS
// stand-ins answering at once; and the press's steps one by one: fitting the webcam picture,
// base64 of both pictures, and each request of the press and the result form.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ServiceHosts.h"
#include "capture/face/forms/PersonWebcamCaptureFormUnit.h"
#include "capture/face/library/JPEGImage.h"
#include "station/identityapi/CurlWithContentType.h"
#include "station/mainform/MainFormUnit.h"
#include "station/registration/Registration.h"
#include "station/registration/ResizeJPEGStream.h"
#include "station/registration/UpdateThread.h"
#include "tests/capture/face/FaceCaptureTestSupport.h"
#include "tests/support/StationFolder.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/face/FaceFixtures.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mirun::test::ScriptedReply;
namespace hosts = mirun::service_hosts;

constexpr int kPresses = 5;
constexpr int kRuns = 21;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <typename Work>
double MedianMs(Work&& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(Ms(Clock::now() - start));
    }
    return Median(times);
}

std::string CameraJpeg() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    mirun::test::FaceFrame(mirun::test::FacePose{}).save(&buffer, "JPEG", 95);
    return bytes.toStdString();
}

mirun::SmartCardResultRecord Person() {
    mirun::SmartCardResultRecord record;
    record.CID = "1101700230708";
    record.Pname_Thai = "นาย";
    record.FName_Thai = "สมชาย";
    record.LName_Thai = "ใจดี";
    record.BirthDate = mirun::EncodeDate(1987, 1, 15);
    record.sex = "1";
    record.ProvinceName = "กรุงเทพมหานคร";
    record.AmphurName = "เขตวัฒนา";
    record.TambolName = "คลองเตยเหนือ";
    record.RawBirthDate = "25300115";
    record.PersonPictureJPEGString = mirun::test::FixturePhotoJpeg();
    return record;
}

// When each request of the press reached the stand-in.
std::mutex arrivalsMutex;
Clock::time_point imagesArrived;
Clock::time_point registrationArrived;

void ReplyAtOnce(mirun::test::HttpsStandIn& standIn) {
    standIn.Reply({"POST", "/idp/api/token"},
                  ScriptedReply::Json(R"({"MessageCode":200,"result":{"access_token":"P"}})"));
    standIn.Reply({"POST", "/idp/api/check_ekyc"},
                  ScriptedReply::Json(R"({"MessageCode":200,"result":0})"));
    standIn.Reply({"POST", "/api/process_images"}, [](const mirun::test::RecordedRequest&) {
        std::lock_guard lock(arrivalsMutex);
        imagesArrived = Clock::now();
        return ScriptedReply::Json(R"({"image_quality":"85.5"})");
    });
    standIn.Reply({"POST", "/idp/api/register_identity"}, [](const mirun::test::RecordedRequest&) {
        std::lock_guard lock(arrivalsMutex);
        registrationArrived = Clock::now();
        return ScriptedReply::Json(R"({"MessageCode":200,"result":"R","token_key_code":"K",)"
                                   R"("smartcard_similarity":0.9})");
    });
    standIn.Reply({"POST", "/api/SendImmunizationTarget"}, ScriptedReply::Json("{}"));
    standIn.Reply({"POST", "/api/v1/sessions"},
                  ScriptedReply::Json(R"({"message":"OK","data":"S"})"));
    standIn.Reply({"POST", "/api/v1/kiosk-register"}, ScriptedReply::Json("{}"));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    mirun::test::StationFolder station;
    mirun::test::HttpsStandIn standIn;
    mirun::test::StandInRouting routing(standIn);
    ReplyAtOnce(standIn);
    mirun::HospitalCode.Set("12345");
    mirun::IDPDeviceID.Set("DEVICE-1");
    mirun::MophAccessToken.Set("M");
    mirun::LastWebCamName.Set("Integrated Camera");
    const std::string camera = CameraJpeg();

    mirun::TMainForm form;
    form.SetTerminateCall([] {});
    Clock::time_point shown;
    auto& dialogs = form.Dialogs();
    dialogs.ShowMessage = [](const std::string& text) {
        std::printf("message: %s\n", text.c_str());
    };
    dialogs.CheckAndShowLogin = [] { return true; };
    dialogs.CaptureWebcam = [&](const std::string&) {
        QByteArray bytes = QByteArray::fromStdString(camera);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        auto picture = std::make_unique<mirun::TJPEGImage>();
        picture->LoadFromStream(buffer);
        return picture;
    };
    dialogs.ShowResult = [&](const std::string&, const std::string&, const std::string&, double) {
        shown = Clock::now();
    };

    // Presses with the immunisation target (its post runs beside the press), then without.
    std::vector<double> presses;
    std::vector<double> pressesWithoutTarget;
    std::vector<double> toImages;
    std::vector<double> toRegistration;
    std::vector<double> toResult;
    for (int i = 0; i < 2 * kPresses; ++i) {
        form.UpdateMOPHICCheck->setChecked(i < kPresses);
        form.PersonCardReadDone(Person());
        form.ValidateWebCamButtonClick();
        mirun::test::ProcessEventsUntil([] { return false; }, 3100ms);
        shown = {};
        const auto start = Clock::now();
        form.RegisterButtonClick();
        if (shown == Clock::time_point{}) {
            std::printf("press %d: no result form\n", i + 1);
            return 1;
        }
        (i < kPresses ? presses : pressesWithoutTarget).push_back(Ms(shown - start));
        {
            std::lock_guard lock(arrivalsMutex);
            toImages.push_back(Ms(imagesArrived - start));
            toRegistration.push_back(Ms(registrationArrived - imagesArrived));
            toResult.push_back(Ms(shown - registrationArrived));
        }
        mirun::TUpdateThread::WaitForThreads(30s);
    }

    // The steps one by one, as the press runs them.
    std::string fitted;
    const double fit = MedianMs([&] {
        fitted = camera;
        mirun::ResizeJPEGStream(fitted, 600, 600);
    });
    mirun::RegistrationPictures pictures;
    const double base64 = MedianMs([&] {
        pictures.cardPhotoBase64 = mirun::StreamToBase64(mirun::test::FixturePhotoJpeg());
        pictures.webcamBase64 = mirun::StreamToBase64(fitted);
    });
    mirun::RegistrationSnapshot person;
    person.card.CopyFromRecord(Person());
    const std::string images = mirun::ProcessImagesRequest(pictures);
    const std::string registration = mirun::CompactJson(
        mirun::RegistrationRequest(person, pictures, "DEVICE-1", "Pravelo : 1.0.0.0"));
    struct Request {
        const char* name;
        const char* host;
        const char* path;
        std::string body;
    } requests[] = {
        {"process_images", hosts::kIdentityApiHost, "/api/process_images", images},
        {"register_identity", hosts::kIdentityApiHost, "/idp/api/register_identity", registration},
        {"SendImmunizationTarget", hosts::kImmunizationHost, "/api/SendImmunizationTarget",
         R"({"target":[]})"},
        {"sessions", hosts::kIdentityServiceHost, "/api/v1/sessions", R"({"a":1})"},
        {"kiosk-register", hosts::kIdentityServiceHost, "/api/v1/kiosk-register", R"({"a":1})"},
    };

    std::printf("registration press, click to result form: %.1f ms (median of %d presses)\n",
                Median(presses), kPresses);
    std::printf("  the same without the immunisation target: %.1f ms\n",
                Median(pressesWithoutTarget));
    std::printf("  click to image-processing request at the stand-in: %.1f ms\n", Median(toImages));
    std::printf("  image-processing request to registration request:  %.1f ms\n",
                Median(toRegistration));
    std::printf("  registration request to the result form:          %.1f ms\n", Median(toResult));
    std::printf("  fit 1280 x 720 into 600 x 600:       %7.2f ms\n", fit);
    std::printf("  base64 of both pictures (%zu + %zu bytes): %7.3f ms\n",
                mirun::test::FixturePhotoJpeg().size(), fitted.size(), base64);
    for (const Request& r : requests) {
        const double ms = MedianMs([&] {
            mirun::ByteString reply;
            mirun::PostCurlWithContentType(r.host, mirun::kWorkflowServicePort, r.path, r.body, "M",
                                           "application/json", true, false, reply);
        });
        std::printf("  request %-24s (%6zu bytes): %7.2f ms\n", r.name, r.body.size(), ms);
    }
    return 0;
}
