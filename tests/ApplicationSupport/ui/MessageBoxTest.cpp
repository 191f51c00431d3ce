/*
 * Shows texts through ShowMessageBox after BoundShownText and reads back what Qt actually put on
 * screen. Each long case must give a box no taller than its screen's available height. Its label
 * must be plain text that starts as the text starts and ends in an ellipsis. A short text with
 * markup must show whole and unformatted.
 */
#include "ApplicationSupport/ui/MessageBox.h"

#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "ApplicationSupport/text/ShownText.h"
#include "tests/support/HostileText.h"

namespace mirun {
namespace {

using test::Repeat;

// What ShowInQt read from the box; height and room stay 0 if no box was found.
struct ShownBox {
    int height = 0;
    int room = 0;
    bool plain = false;
    std::string text;
};

// Shows the text in Qt's own box and reads the box once it is shown.
ShownBox ShowInQt(const std::string& text) {
    ShownBox shown;
    // ShowMessageBox blocks in the box's own event loop, so the read is queued first; the
    // zero-delay timer runs once that loop spins, and done(0) ends it so the call returns.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        shown.height = box->frameGeometry().height();
        shown.room = box->screen()->availableGeometry().height();
        shown.plain = label != nullptr && label->textFormat() == Qt::PlainText;
        shown.text = label != nullptr ? label->text().toStdString() : "";
        box->done(0);
    });
    ShowMessageBox("Mirun eKYC", BoundShownText(text));
    return shown;
}

TEST(ShowMessageBox, TheBoxNeverGrowsPastItsScreen) {
    const std::string thai = "\xE0\xB8\x81\xE0\xB8\xB2\xE0\xB8\xA3 ";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"an account-centre reply of U+2028", Repeat("Error\xE2\x80\xA8", 1200)},
        {"U+2029", Repeat("e\xE2\x80\xA9", 3000)},
        {"2000 tabs", std::string(2000, '\t')},
        {"40 long lines of Thai words", Repeat(Repeat(thai, 12) + "\n", 40)},
        {"a 3000-character word", std::string(3000, 'W')},
        {"a megabyte of lines", Repeat("line\n", 200000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ShownBox shown = ShowInQt(c.text);
        ASSERT_GT(shown.room, 0);
        EXPECT_LE(shown.height, shown.room);
        EXPECT_TRUE(shown.plain);
        // What shows is the text's start, cut.
        ASSERT_GT(shown.text.size(), 3u);
        EXPECT_EQ(c.text.substr(0, 3), shown.text.substr(0, 3));
        // The ellipsis is three bytes in UTF-8, so the last three bytes hold it whole.
        EXPECT_EQ(shown.text.substr(shown.text.size() - 3), "…");
    }
}

TEST(ShowMessageBox, AShortTextShowsWhole) {
    const ShownBox shown = ShowInQt("Invalid response : <b>x</b>\nline two");
    EXPECT_TRUE(shown.plain);
    EXPECT_EQ(shown.text, "Invalid response : <b>x</b>\nline two");
}

}  // namespace
}  // namespace mirun
