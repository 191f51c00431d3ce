#include "ApplicationSupport/ui/MessageBox.h"

#include <mutex>

#include <QMessageBox>
#include <QScreen>
#include <QString>

#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/text/ShownText.h"

namespace mirun {
namespace {

std::mutex presenterMutex;
MessageBoxPresenter presenter;

// A title is one line of a window's frame.
constexpr std::size_t kTitleCharacters = 200;
// How often a box too tall for its screen is given half its text again.
constexpr int kMostFittings = 8;

// A box whose text was made fit to show, made shorter still when the box would not fit on its
// screen: wrapped lines, CJK's wide characters, a large font.
class ScreenFitBox : public QMessageBox {
public:
    ScreenFitBox(const std::string& title, const ShownText& text)
        : QMessageBox(QMessageBox::Information, BoundShownText(title, kTitleCharacters, 1).Text(),
                      text.Text(), QMessageBox::Ok),
          text_(text.Utf8()) {
        // Text that looks like HTML would be laid out as rich text, nested tables and all,
        // and its pictures loaded.
        setTextFormat(Qt::PlainText);
    }

protected:
    void showEvent(QShowEvent* event) override {
        // Sizes the box to its text.
        QMessageBox::showEvent(event);
        const QScreen* shownOn = screen();
        if (shownOn == nullptr) {
            return;
        }
        const int room = shownOn->availableGeometry().height();
        std::size_t characters = kShownTextCharacters;
        std::size_t lines = kShownTextLines;
        for (int i = 0; i < kMostFittings && frameGeometry().height() > room && lines > 1; ++i) {
            characters /= 2;
            lines /= 2;
            // Sizes the box again.
            setText(BoundShownText(text_, characters, lines).Text());
        }
    }

private:
    std::string text_;
};

void ShowWithQt(const std::string& title, const ShownText& text) {
    ScreenFitBox box(title, text);
    box.exec();
}

}  // namespace

void ShowMessageBox(const std::string& title, const ShownText& text) {
    MessageBoxPresenter current;
    {
        std::lock_guard lock(presenterMutex);
        current = presenter;
    }
    if (current) {
        current(title, text.Utf8());
    } else {
        ShowWithQt(title, text);
    }
}

void ReportHandlerFailure(std::string_view name) noexcept {
    LogCurrentFailure(name);
    try {
        ShowMessageBox("Error", BoundShownText(CurrentFailureText()));
    } catch (...) {
        // Nothing may leave a handler; the log has told already.
    }
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter replacement) {
    std::lock_guard lock(presenterMutex);
    std::swap(presenter, replacement);
    return replacement;
}

}  // namespace mirun
