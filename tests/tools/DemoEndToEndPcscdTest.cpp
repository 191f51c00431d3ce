/*
 * Runs the whole demo automatically with two persons against a built station on the offscreen
 * platform, then checks what came out: the step lines the runner wrote to steps.txt, the requests
 * each person's road sent to the services, that no service secret reached the station's log, and
 * that each saved QR image decodes to that person's registration result. Journal, secrets and
 * results are copied in onFinished while the services still exist.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QImage>

#include "tests/support/QRCodeReading.h"
#include "tools/demo/DemoCards.h"
#include "tools/demo/DemoRunner.h"
#include "tools/demo/DemoServices.h"
#include "tools/standin/StationProcess.h"
#include "tools/standin/TempDir.h"

namespace mirun::demo {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAreArray;

struct Finished {
    std::vector<JournalEntry> journal;
    std::vector<std::string> secrets;
    std::vector<std::string> results;
};

// Splits on '\n' without keeping the breaks; a trailing newline adds no empty last line, but an
// empty line in the middle is kept, e.g. "a\n\nb" gives a, an empty line, b.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Counts matching lines, not matches: a line holding the text twice adds one.
std::size_t CountLinesWith(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t count = 0;
    for (const std::string& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The requests of one person's road, in order, as "METHOD host path [body keys]".
std::vector<std::string> PersonRoad(const std::vector<JournalEntry>& journal, std::size_t& from) {
    std::vector<std::string> road;
    bool started = false;
    // from is read and advanced: entries before the first check_ekyc are skipped, and the walk
    // stops on the next check_ekyc without consuming it, so a second call starts the next person's
    // road right there.
    for (; from < journal.size(); ++from) {
        const JournalEntry& entry = journal[from];
        if (entry.path == "/idp/api/check_ekyc") {
            if (started) {
                break;
            }
            started = true;
        }
        // Requests to hosts whose name contains gateway are left out of the road.
        if (!started || entry.host.find("gateway") != std::string::npos) {
            continue;
        }
        road.push_back(entry.method + " " + entry.path + " [" + entry.bodyKeys + "]");
    }
    return road;
}

TEST(DemoEndToEndPcscdTest, ProvesBothPersonsThroughTheStationsOwnWindows) {
    test::TempDir folder;
    DemoRunnerOptions options;
    options.folder = folder.Path();
    options.station = test::BuiltStationExecutable();
    options.platform = "offscreen";
    options.automatic = true;
    options.persons = 2;
    Finished finished;
    options.onFinished = [&finished](const DemoServices& services) {
        finished = {services.Journal(), services.Secrets(), services.RegistrationResults()};
    };

    const int exitCode = RunDemo(options);
    const std::vector<std::string> steps = Lines(test::ReadFileBytes(folder / "steps.txt"));
    // steps.txt is put in the failure message so a failed run shows the step it stopped at.
    ASSERT_EQ(exitCode, 0) << test::ReadFileBytes(folder / "steps.txt");

    // The officer was asked once; each person went the whole road and then the station
    // waited for the next card.
    EXPECT_EQ(CountLinesWith(steps, "PIN typed"), 1U);
    for (const char* person : {"person1", "person2"}) {
        EXPECT_EQ(CountLinesWith(steps, std::string(person) + " result: similarity 93.0 %"), 1U)
            << person;
        EXPECT_EQ(CountLinesWith(steps, std::string(person) + " card taken out"), 1U) << person;
    }
    // results is indexed below, so both must be there before going on.
    ASSERT_EQ(finished.results.size(), 2U);

    const std::vector<std::string> expectedRoad = {
        "POST /idp/api/check_ekyc [cid]",
        "POST /api/v1/verify/card-status "
        "[secret_key,client_id,id_card,laser_code,first_name,last_name,birth_date]",
        "POST /api/SendImmunizationTarget "
        "[hospital{hospital_code,hospital_name,his_identifier},from_kyc,target[{cid,prefix,"
        "first_name,last_name,birth_date,gender,moo,chw_code,amp_code,tmb_code,mobile_phone,"
        "person_type_id,person_risk_type_id,need_vaccine,vaccine_eligible}]]",
        "POST /api/process_images [image1,image2]",
        "POST /idp/api/register_identity "
        "[person_smartcard{cid,prefix,first_name,last_name,birth_date,gender_id,mobile_phone,"
        "address_line1,address_line2,address_line3,prefix_eng,first_name_eng,last_name_eng,"
        "province_name,district_name,tambol_name,image_jpg_base64},provider_token,"
        "idp_device_token,person_image_jpg_base64,webcam_name,client_version,library_version]",
        "POST /api/v1/sessions [secret_key,client_id]",
        "POST /api/v1/kiosk-register [cid,password,token_key_code]",
        "POST /idp/api/token [organization_code,idp_device_token,cid,pin_code]",
    };
    std::size_t from = 0;
    const std::vector<std::string> first = PersonRoad(finished.journal, from);
    // This call continues where the previous one stopped, so first and second are the two persons'
    // roads in journal order.
    const std::vector<std::string> second = PersonRoad(finished.journal, from);
    // The immunisation target goes out on its own thread, so it may come a little later.
    auto sorted = [](std::vector<std::string> road) {
        // Sorting compares the roads as multisets: order no longer matters, but a missing or
        // repeated request still fails.
        std::sort(road.begin(), road.end());
        return road;
    };
    EXPECT_THAT(sorted(first), ElementsAreArray(sorted(expectedRoad)));
    EXPECT_THAT(sorted(second), ElementsAreArray(sorted(expectedRoad)));

    const std::string log = test::ReadFileBytes(folder / "station" / "Pravelo.log.txt");
    ASSERT_FALSE(finished.secrets.empty());
    // Each secret the services hold is searched for verbatim in the station's log.
    for (const std::string& secret : finished.secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret: " << secret;
    }

    // Each result form showed a QR code that reads back as its registration's result.
    EXPECT_EQ(
        test::DecodeQRCode(QImage(QString::fromStdString((folder / "qr-person1.png").string()))),
        finished.results[0]);
    // The PNGs are saved by the automatic driver from the result form's QR widget.
    EXPECT_EQ(
        test::DecodeQRCode(QImage(QString::fromStdString((folder / "qr-person2.png").string()))),
        finished.results[1]);
}

}  // namespace
}  // namespace mirun::demo
