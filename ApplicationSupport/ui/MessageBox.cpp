#include "ApplicationSupport/ui/MessageBox.h"

#include <mutex>

#include <QMessageBox>
#include <QString>

#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/text/ShownText.h"

namespace mirun {
namespace {

std::mutex presenterMutex;
MessageBoxPresenter presenter;

void ShowWithQt(const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok);
    // Text that looks like HTML would be laid out as rich text, nested tables and all.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void ShowMessageBox(const std::string& title, const std::string& text) {
    // Message boxes show servers' texts; sizing one to a megabyte holds the screen for seconds.
    const std::string shown = BoundShownText(text);
    MessageBoxPresenter current;
    {
        std::lock_guard lock(presenterMutex);
        current = presenter;
    }
    if (current) {
        current(title, shown);
    } else {
        ShowWithQt(title, shown);
    }
}

void ReportHandlerFailure(std::string_view name) noexcept {
    LogCurrentFailure(name);
    try {
        ShowMessageBox("Error", CurrentFailureText());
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
