#pragma once

#include <functional>
#include <string>

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace mirun::demo {

class DemoServices;

// The demo's small control window: the virtual card reader's buttons (insert the officer's or
// a person's card, take the card out), what the officer must type for each card, the
// one-time codes that reached the officer's app, and the journal of the stand-in's requests.
class DemoControlWindow : public QWidget {
public:
    // insertCard receives a card key of DemoCards(); removeCard takes the card out.
    DemoControlWindow(const DemoServices& services,
                      std::function<void(const std::string&)> insertCard,
                      std::function<void()> removeCard);

    // Shows which card is in the reader.
    void SetCardInReader(const std::string& key);

private:
    void Refresh();

    const DemoServices& services_;
    QLabel* reader_ = nullptr;
    QLabel* codes_ = nullptr;
    QPlainTextEdit* journal_ = nullptr;
    QTimer* refresh_ = nullptr;
    std::size_t journalShown_ = 0;
};

}  // namespace mirun::demo
