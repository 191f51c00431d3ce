// Hostile texts and pages from servers through the station's own boxes, labels and HTML viewer
// on the offscreen platform: each is shown, its events processed and its window painted. The
// hold is the longest time a probe event, posted to the UI thread from another thread a
// millisecond after the one before it ran, waited from its posting to its running: how long the
// UI thread kept an event waiting. The memory is the peak resident size during the case above
// the resident size before it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTimer>

#include "ApplicationSupport/text/BoundedHtml.h"
#include "ApplicationSupport/text/JsonLimits.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "ApplicationSupport/ui/OutsideText.h"
#include "bench/HoldMeter.h"
#include "bench/OtpPushHold.h"
#include "bench/PeakMemory.h"
#include "bench/SlowCardReadHold.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "station/dialogs/WebViewFormUnit.h"
#include "station/mainform/MainFormUnit.h"
#include "station/result/AALQRCodeNotifyFormUnit.h"
#include "tests/support/HostileText.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"

namespace {

using Clock = std::chrono::steady_clock;
// The largest reply the station reads; a text inside JSON is a little shorter.
constexpr std::size_t kReplyBytes = mirun::kMaxJsonTextBytes - 64;

using mirun::bench::HoldMeter;
using mirun::bench::ResetPeak;
using mirun::bench::StatusKb;
using mirun::test::Nested;
using mirun::test::NestedTables;
using mirun::test::Repeat;

// Pieces repeated up to about `bytes`.
std::string Fill(const std::string& open, const std::string& piece, const std::string& close,
                 std::size_t bytes) {
    const std::size_t room =
        bytes > open.size() + close.size() ? bytes - open.size() - close.size() : 0;
    return open + Repeat(piece, room / piece.size()) + close;
}

const char kOrdinaryPage[] =
    "<!DOCTYPE html><html><head><title>502 Bad Gateway</title><style>body{color:red}</style>"
    "</head><body><h1>502 Bad Gateway</h1><p>The server returned an invalid response.</p>"
    "<table border=1><tr><th>Request ID</th><td>7f3a</td></tr><tr><th>Time</th>"
    "<td>2026-12-13 06:40</td></tr></table><p>See <a href=\"https://status.example\">"
    "the status page</a>.</p><hr><address>nginx</address></body></html>";

struct Shape {
    std::string name;
    std::string text;
};

// Every page shape of the viewer's test table, at its hostile size.
std::vector<Shape> ViewerShapes() {
    std::vector<Shape> shapes;
    for (const std::size_t depth : {4, 10, 18, 22, 30, 40}) {
        shapes.push_back({"tables nested " + std::to_string(depth), NestedTables(depth)});
    }
    shapes.push_back({"lists nested 10000", Nested("<ul><li>", "</li></ul>", 10000)});
    shapes.push_back({"divs nested 10000", Nested("<div>", "</div>", 10000)});
    shapes.push_back({"blockquotes nested 10000", Nested("<blockquote>", "</blockquote>", 10000)});
    shapes.push_back({"1 MiB word", Fill("<p>", "x", "</p>", kReplyBytes)});
    shapes.push_back(
        {"10000 columns", "<table><tr>" + Repeat("<td>c</td>", 10000) + "</tr></table>"});
    shapes.push_back({"5000 data: images",
                      Repeat("<img alt=\"i\" src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg"
                             "AAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5E"
                             "rkJggg==\">",
                             5000)});
    shapes.push_back({"1 MiB of paragraphs", Fill("", "<p>word</p>", "", kReplyBytes)});
    shapes.push_back({"500000 line breaks", Fill("<pre>", "\n", "</pre>", kReplyBytes)});
    shapes.push_back({"ordinary error page", kOrdinaryPage});
    // The largest pages that stay rich text, each at one of the limits.
    // Each row of the outer table costs 1 + 1 + 2 + 2 + 4 + 4 + 8 + 8 of the cells' work.
    const std::string atCellWork =
        "<table>" +
        Repeat("<tr><td>" + NestedTables(mirun::kPageMaxTableDepth - 1) + "</td></tr>",
               mirun::kPageMaxCellWork / 30) +
        "</table>";
    shapes.push_back(
        {"limit: tables " + std::to_string(mirun::kPageMaxTableDepth) + " deep, many cells",
         atCellWork});
    // Each row costs itself and its 19 cells.
    shapes.push_back(
        {"limit: " + std::to_string(mirun::kPageMaxCellWork) + " cells' work",
         "<table>" +
             Repeat("<tr>" + Repeat("<td>cell</td>", 19) + "</tr>", mirun::kPageMaxCellWork / 20) +
             "</table>"});
    shapes.push_back({"limit: " + std::to_string(mirun::kPageMaxTextCharacters) + "-character word",
                      "<p>" + std::string(mirun::kPageMaxTextCharacters - 10, 'x') + "</p>"});
    shapes.push_back({"limit: blockquotes nested " + std::to_string(mirun::kPageMaxDepth - 1),
                      Nested("<blockquote>", "</blockquote>", mirun::kPageMaxDepth - 1) +
                          Repeat("<p>word word word</p>", 300)});
    shapes.push_back({"limit: " + std::to_string(mirun::kPageMaxElements - 2) + " elements",
                      Repeat("<p><b>w</b> x</p>", mirun::kPageMaxElements / 2 - 1)});
    return shapes;
}

// Every text shape of the boxes, labels and edits: the long and the many-lined, what looks like
// HTML, and each shape whose layout costs more than its length, at three sizes.
std::vector<Shape> TextShapes() {
    std::vector<Shape> shapes = {
        {"1 MiB unbroken", std::string(kReplyBytes, 'x')},
        {"500000 line breaks", std::string(500000, '\n')},
        {"2000-character word", std::string(2000, 'x')},
        {"22 nested tables", NestedTables(22)},
        {"HTML: pictures and bold", mirun::test::PictureTag("/dev/zero") +
                                        mirun::test::PictureTag("/etc/hostname") +
                                        mirun::test::kBoldTag},
    };
    for (const std::size_t bytes : {std::size_t{1024}, std::size_t{64 * 1024}, kReplyBytes}) {
        const std::string size =
            bytes == kReplyBytes ? "1 MiB" : std::to_string(bytes / 1024) + " KiB";
        for (const mirun::test::TextShape& shape : mirun::test::CostlyTextShapes(bytes)) {
            shapes.push_back({shape.name + ", " + size, shape.text});
        }
    }
    return shapes;
}

// Pages of the costly shapes: as they came (UTF-8) and as character references, which are
// plain ASCII, inside tables nested as deep as a page may.
std::vector<Shape> CostlyPages() {
    std::vector<Shape> pages;
    const std::string family = "&#x1F468;&#x200D;&#x1F469;&#x200D;&#x1F467;&#x200D;&#x1F466;";
    pages.push_back({"10000 emoji sequences as references in tables",
                     NestedTables(mirun::kPageMaxTableDepth, Repeat(family, 10000))});
    pages.push_back(
        {"10000 marks on a letter as references", "<p>a" + Repeat("&#x301;", 10000) + "</p>"});
    pages.push_back({"10000 U+2028 as references", "<p>" + Repeat("a&#x2028;", 10000) + "</p>"});
    for (const std::size_t bytes : {std::size_t{1024}, std::size_t{64 * 1024}, kReplyBytes}) {
        const std::string size =
            bytes == kReplyBytes ? "1 MiB" : std::to_string(bytes / 1024) + " KiB";
        for (const mirun::test::TextShape& shape : mirun::test::CostlyTextShapes(bytes)) {
            pages.push_back({shape.name + " in tables, " + size,
                             NestedTables(mirun::kPageMaxTableDepth, shape.text)});
        }
    }
    return pages;
}

struct Measured {
    std::string shape;
    std::string place;
    double holdMs = 0;
    double peakMiB = 0;
};

class Bench {
public:
    Bench() {
        form_.SetTerminateCall([] {});
        form_.resize(1366, 768);
        form_.show();
        // Showing starts the officer identification; the bench wants the form alone.
        form_.Timer1->stop();
        form_.LaserGroupBox->setVisible(true);
        result_.show();
    }

    Measured Run(const std::string& shape, const std::string& place,
                 const std::function<void()>& step) {
        // Settle first, so that nothing of the case before is counted.
        PumpFor(std::chrono::milliseconds(30));
        ResetPeak();
        const long before = StatusKb("VmRSS");
        meter_.Reset();
        QEventLoop loop;
        QTimer::singleShot(0, [&] {
            step();
            // A later pass, after the repaint the step asked for.
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
        });
        loop.exec();
        // Probes posted during the case's last event are handled here.
        PumpFor(std::chrono::milliseconds(30));
        Measured measured{shape, place, meter_.LongestMs(), (StatusKb("VmHWM") - before) / 1024.0};
        std::printf("%-36s %-28s %9.1f ms %8.1f MiB\n", shape.c_str(), place.c_str(),
                    measured.holdMs, measured.peakMiB);
        std::fflush(stdout);
        return measured;
    }

    static void PumpFor(std::chrono::milliseconds time) {
        QEventLoop loop;
        QTimer::singleShot(time, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // A modal box or form: painted once shown, then closed.
    static void CloseModalWhenShown() {
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->grab();
                dialog->done(0);
            }
        });
    }

    mirun::test::StationFolder station_;
    mirun::test::TestClock clock_;
    mirun::TMainForm form_{nullptr, clock_};
    mirun::TAALQRCodeNotifyForm result_;
    HoldMeter meter_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bench bench;

    struct Place {
        std::string name;
        std::function<void(const std::string&)> show;
    };
    // A card whose every shown field holds the text.
    const auto cardOf = [](const std::string& text) {
        mirun::SmartCardResultRecord record;
        record.CID = text;
        record.Pname_Thai = text;
        record.FName_Thai = text;
        record.LName_Thai = text;
        return record;
    };
    const std::vector<Place> places = {
        {"main form error box",
         [&](const std::string& text) { bench.form_.ShowErrorMessage(text); }},
        {"laser status label",
         [&](const std::string& text) {
             mirun::ShowOutsideText(bench.form_.LaserStatusLabel, mirun::BoundShownText(text));
         }},
        {"identity service label",
         [&](const std::string& text) {
             mirun::ShowOutsideText(bench.result_.MophIDMessageLabel, mirun::BoundShownText(text));
         }},
        {"result form token code",
         [&](const std::string& text) { bench.result_.Fill("3100500123457", "R", text, 0.9); }},
        {"message box",
         [&](const std::string& text) {
             Bench::CloseModalWhenShown();
             mirun::ShowMessageBox("Mirun eKYC",
                                   mirun::BoundShownText("Invalid response : " + text));
         }},
        {"officer label",
         [&](const std::string& text) {
             auto officer = std::make_unique<mirun::TSmartCardReaderResult>();
             officer->CopyFromRecord(cardOf(text));
             bench.form_.SetOfficerCredentials(std::move(officer), "");
             bench.form_.UpdateOfficerInformation();
         }},
        {"person's card fields",
         [&](const std::string& text) { bench.form_.PersonCardReadDone(cardOf(text)); }},
        {"card reader log", [&](const std::string& text) { bench.form_.CardReaderLog(text); }},
    };
    // Once before measuring, so that no figure holds what a first use sets up (fonts, styles).
    for (const Place& place : places) {
        bench.Run("warm-up", place.name, [&] { place.show("warm"); });
    }
    bench.Run("warm-up", "HTML viewer", [&] {
        Bench::CloseModalWhenShown();
        mirun::TWebViewForm::DoShowForm(kOrdinaryPage);
    });

    std::printf("\n%-36s %-28s %12s %12s\n", "shape", "place", "UI hold", "peak above");
    std::vector<Measured> all;
    for (const Shape& shape : TextShapes()) {
        for (const Place& place : places) {
            all.push_back(bench.Run(shape.name, place.name, [&] { place.show(shape.text); }));
        }
    }
    Measured slowestPage;
    std::vector<Shape> pages = ViewerShapes();
    for (Shape& page : CostlyPages()) {
        pages.push_back(std::move(page));
    }
    for (const Shape& shape : pages) {
        const mirun::BoundedPage page = mirun::BoundHtmlPage(shape.text);
        const std::string place =
            std::string("HTML viewer (") + (page.RichText() ? "rich text" : "text") + ")";
        all.push_back(bench.Run(shape.name, place, [&] {
            Bench::CloseModalWhenShown();
            mirun::TWebViewForm::DoShowForm(shape.text);
        }));
        if (all.back().holdMs > slowestPage.holdMs) {
            slowestPage = all.back();
        }
    }

    // For scale, and as a check of the meter: a bare text browser given nested tables as they
    // came; not counted in the figures below.
    for (const std::size_t depth : {12, 14, 16}) {
        QTextBrowser bare;
        bare.resize(1008, 603);
        bare.show();
        bench.Run("tables nested " + std::to_string(depth), "bare QTextBrowser, unbounded", [&] {
            bare.setHtml(QString::fromStdString(NestedTables(depth)));
            bare.grab();
        });
    }

    const auto hold =
        std::max_element(all.begin(), all.end(),
                         [](const Measured& a, const Measured& b) { return a.holdMs < b.holdMs; });
    const auto peak = std::max_element(
        all.begin(), all.end(),
        [](const Measured& a, const Measured& b) { return a.peakMiB < b.peakMiB; });
    std::printf("\nslowest viewer page: %s, %.1f ms\n", slowestPage.shape.c_str(),
                slowestPage.holdMs);
    // The slowest shape at each place, the viewer's kinds together.
    std::vector<Measured> slowest;
    for (const Measured& measured : all) {
        const std::string place =
            measured.place.rfind("HTML viewer", 0) == 0 ? "HTML viewer" : measured.place;
        const auto same = std::find_if(slowest.begin(), slowest.end(),
                                       [&](const Measured& m) { return m.place == place; });
        if (same == slowest.end()) {
            slowest.push_back(measured);
            slowest.back().place = place;
        } else if (measured.holdMs > same->holdMs) {
            *same = measured;
            same->place = place;
        }
    }
    for (const Measured& measured : slowest) {
        std::printf("slowest at %s: %s, %.1f ms, %.1f MiB\n", measured.place.c_str(),
                    measured.shape.c_str(), measured.holdMs, measured.peakMiB);
    }
    std::printf("longest UI-thread hold: %.1f ms (%s, %s; goal at most 200)\n", hold->holdMs,
                hold->shape.c_str(), hold->place.c_str());
    std::printf("largest memory peak above idle: %.1f MiB (%s, %s; goal at most 64)\n",
                peak->peakMiB, peak->shape.c_str(), peak->place.c_str());
    mirun::bench::MeasureOtpPushHold();
    mirun::bench::PrintSlowCardReadHold();
    return 0;
}
