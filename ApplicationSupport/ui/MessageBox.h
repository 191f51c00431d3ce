#pragma once

#include <functional>
#include <string>

namespace mirun {

// A modal message with an OK button. The station shows it through Qt; tests replace the
// presenter to see what would have been shown without a window.
using MessageBoxPresenter = std::function<void(const std::string& title, const std::string& text)>;

void ShowMessageBox(const std::string& title, const std::string& text);

// Installs another presenter and returns the one it replaces; an empty one restores Qt's.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace mirun
