/*
 * Builds the control window from DemoCards(): one insert button per card plus a remove button, a
 * form listing what the officer types, and a read-only journal view. Buttons call the runner's
 * insertCard or removeCard and then update the reader label; a 300 ms timer pulls one-time codes
 * and new journal entries from the services, which must outlive the window since only a reference
 * is kept.
 */
#include "tools/demo/DemoControlWindow.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "tools/demo/DemoCards.h"
#include "tools/demo/DemoServices.h"

namespace mirun::demo {
namespace {

// fromStdString reads the bytes as UTF-8, which the Thai labels need.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

DemoControlWindow::DemoControlWindow(const DemoServices& services,
                                     std::function<void(const std::string&)> insertCard,
                                     std::function<void()> removeCard)
    : services_(services) {
    setObjectName("DemoControlWindow");
    setWindowTitle("Mirun eKYC demo: card reader and services");
    // Every widget gets a parent, so Qt deletes them together with the window.
    auto* layout = new QVBoxLayout(this);

    auto* readerBox = new QGroupBox("Virtual card reader", this);
    auto* readerLayout = new QVBoxLayout(readerBox);
    auto* buttons = new QHBoxLayout;
    for (const DemoCard& card : DemoCards()) {
        auto* button = new QPushButton(Text("Insert " + card.label), readerBox);
        button->setObjectName(Text("Insert_" + card.key));
        button->setToolTip(Text(DemoCardSummary(card)));
        // The key is copied so the slot does not depend on the loop variable.
        const std::string key = card.key;
        // The label changes only after insertCard returns, so if inserting throws, the reader
        // still shows the old state.
        connect(button, &QPushButton::clicked, this, [this, insertCard, key] {
            insertCard(key);
            SetCardInReader(key);
        });
        buttons->addWidget(button);
    }
    auto* remove = new QPushButton("Remove card", readerBox);
    remove->setObjectName("RemoveCard");
    connect(remove, &QPushButton::clicked, this, [this, removeCard] {
        removeCard();
        SetCardInReader({});
    });
    buttons->addWidget(remove);
    readerLayout->addLayout(buttons);
    reader_ = new QLabel(readerBox);
    readerLayout->addWidget(reader_);
    layout->addWidget(readerBox);

    auto* typeBox = new QGroupBox("What the officer types", this);
    auto* typeLayout = new QFormLayout(typeBox);
    for (const DemoCard& card : DemoCards()) {
        // The officer row shows the PIN; each person row shows the laser code and phone.
        std::string what = card.key == "officer"
                               ? "PIN " + card.pin
                               : "laser code " + card.laserCode + ",  phone " + card.phone;
        auto* label = new QLabel(Text(what), typeBox);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        typeLayout->addRow(Text(card.label + ":"), label);
    }
    codes_ = new QLabel(typeBox);
    codes_->setObjectName("OneTimeCodes");
    codes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    typeLayout->addRow("One-time codes sent to the officer's app:", codes_);
    layout->addWidget(typeBox);

    auto* journalBox = new QGroupBox("Requests the stand-in services received", this);
    auto* journalLayout = new QVBoxLayout(journalBox);
    journal_ = new QPlainTextEdit(journalBox);
    journal_->setObjectName("Journal");
    journal_->setReadOnly(true);
    // Only the newest 2000 lines stay in view; older ones drop off the top while journalShown_
    // keeps counting.
    journal_->setMaximumBlockCount(2000);
    journalLayout->addWidget(journal_);
    layout->addWidget(journalBox, 1);

    // Starts with the empty-reader text; the codes label stays blank until the first tick.
    SetCardInReader({});
    refresh_ = new QTimer(this);
    connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    refresh_->start(300);
    resize(820, 600);
}

void DemoControlWindow::SetCardInReader(const std::string& key) {
    reader_->setText(key.empty() ? "The reader is empty."
                                 : Text("In the reader: " + DemoCardSummary(DemoCardByKey(key))));
}

void DemoControlWindow::Refresh() {
    const auto codes = services_.OneTimeCodes();
    std::string shown = codes.empty() ? "none yet" : "";
    // Joins with commas, e.g. codes 111 and 222 give "111, 222"; with none the text stays "none
    // yet".
    for (const std::string& code : codes) {
        shown += (shown.empty() ? "" : ", ") + code;
    }
    codes_->setText(Text(shown));
    const auto journal = services_.Journal();
    // Appends only entries past journalShown_, so each journal line is added once; this relies on
    // the journal only growing.
    for (; journalShown_ < journal.size(); ++journalShown_) {
        journal_->appendPlainText(Text(JournalLine(journal[journalShown_])));
    }
}

}  // namespace mirun::demo
