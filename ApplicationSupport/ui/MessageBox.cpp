#include "ApplicationSupport/ui/MessageBox.h"

#include <mutex>

#include <QMessageBox>
#include <QString>

namespace mirun {
namespace {

std::mutex presenterMutex;
MessageBoxPresenter presenter;

void ShowWithQt(const std::string& title, const std::string& text) {
    QMessageBox::information(nullptr, QString::fromStdString(title), QString::fromStdString(text));
}

}  // namespace

void ShowMessageBox(const std::string& title, const std::string& text) {
    MessageBoxPresenter current;
    {
        std::lock_guard lock(presenterMutex);
        current = presenter;
    }
    if (current) {
        current(title, text);
    } else {
        ShowWithQt(title, text);
    }
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter replacement) {
    std::lock_guard lock(presenterMutex);
    std::swap(presenter, replacement);
    return replacement;
}

}  // namespace mirun
