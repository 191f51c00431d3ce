#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "ApplicationSupport/system/GuardedHandler.h"

namespace mirun {

class ShownText;

// A modal message with an OK button, its text shown as plain text, the box no taller than its
// screen (its text cut shorter where it would be). The station shows it through Qt; tests
// replace the presenter to see what would have been shown without a window.
using MessageBoxPresenter = std::function<void(const std::string& title, const std::string& text)>;

void ShowMessageBox(const std::string& title, const ShownText& text);

// Inside a catch block of a form's handler: logs "<name> : <what>" as an error and shows the
// text in an "Error" box. Never throws.
void ReportHandlerFailure(std::string_view name) noexcept;

// Runs a form's handler so that nothing it throws leaves the event loop: a failure is reported
// by ReportHandlerFailure under the handler's name. True when the handler ran through.
template <typename Handler>
bool RunReportedHandler(std::string_view name, Handler&& handler) noexcept {
    return RunGuardedHandler(name, std::forward<Handler>(handler), ReportHandlerFailure);
}

// Installs another presenter and returns the one it replaces; an empty one restores Qt's.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace mirun
