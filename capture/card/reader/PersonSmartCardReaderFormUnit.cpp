/*
 * Builds the modal wait dialog that borrows the shared card reader to read one card, plus a small
 * reader-choice dialog. DoReadSmartCard runs a stack-local form through exec(). Showing it starts
 * Timer1, and its first tick hands the reader this form's log and done handlers and starts it. Log
 * lines land in StatusMemo; a finished record is stored and a close is posted. Every close path
 * goes through done(), which stops the reader before DoReadSmartCard copies the record and photo
 * into the result.
 */
#include "capture/card/reader/PersonSmartCardReaderFormUnit.h"

#include <cstdio>
#include <exception>

#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/system/ProcessControl.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/OutsideText.h"
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"
#include "capture/card/reader/SmartCardReaderThread.h"

namespace mirun {
namespace {

// The fixed 681 x 607 client is split top to bottom: 40 for the header, 437 for the illustration,
// and the remaining 130 for the memo, which takes the stretch, and the 17-pixel bar when it shows.
constexpr int kClientWidth = 681;
constexpr int kClientHeight = 607;
constexpr int kHeaderHeight = 40;
constexpr int kIllustrationHeight = 437;
constexpr int kOverlayWidth = 232;
constexpr int kOverlayHeight = 275;
constexpr int kExitButtonWidth = 146;
constexpr int kProgressBarHeight = 17;
// Timer1 delays the reader start until the dialog is up. Timer2's timeout only stops it again.
constexpr int kTimer1Interval = 200;
constexpr int kTimer2Interval = 500;

constexpr const char* kDefaultHeader = " รอสักครู่ กำลังอ่านข้อมูลจากบัตร Smart Card";

// A QPointer, so ShownForm() yields nullptr rather than a dangling pointer if the form is
// destroyed while still registered.
QPointer<TPersonSmartCardReaderForm> shownForm;

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Every noexcept handler of the form runs its body through this, named
// "TPersonSmartCardReaderForm.<handler>".
template <typename Handler>
void Guarded(const char* name, Handler&& handler) noexcept {
    RunGuardedHandler(std::string("TPersonSmartCardReaderForm.") + name,
                      std::forward<Handler>(handler));
}

// The header label also serves as the container for the form's buttons, which get their own layout
// inside it.
QLabel* MakeHeader(const QString& text, QWidget* parent) {
    auto* header = new QLabel(text, parent);
    header->setObjectName("JvNavPanelHeader1");
    header->setFixedHeight(kHeaderHeight);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, QColor(0x3A, 0x5F, 0x9E));
    palette.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(palette);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    return header;
}

// A desk card reader with a card half inserted.
QPixmap ReaderIllustration(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(QColor(0xF4, 0xF7, 0xFB));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF reader(width * 0.52, height * 0.52, width * 0.36, height * 0.28);
    painter.setPen(QPen(QColor(0x30, 0x30, 0x38), 2));
    painter.setBrush(QColor(0x48, 0x4C, 0x58));
    painter.drawRoundedRect(reader, 18, 18);
    painter.setBrush(QColor(0x20, 0x22, 0x28));
    painter.drawRect(
        QRectF(reader.left() + reader.width() * 0.15, reader.top() + 14, reader.width() * 0.7, 8));
    painter.setBrush(QColor(0x3C, 0xC0, 0x60));
    painter.drawEllipse(QPointF(reader.right() - 26, reader.bottom() - 24), 7, 7);
    return pixmap;
}

// A Thai ID card: blue band, chip and portrait.
QPixmap CardIllustration(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // An 8-pixel margin on three sides and 62% of the height: 216 x 170.5 for 232 x 275. The rest
    // stays transparent over the illustration below.
    const QRectF card(8, 8, width - 16, height * 0.62);
    QPainterPath outline;
    outline.addRoundedRect(card, 14, 14);
    painter.fillPath(outline, QColor(0xE8, 0xF0, 0xFF));
    painter.setPen(QPen(QColor(0x2A, 0x4A, 0x8A), 2));
    painter.drawPath(outline);
    painter.fillRect(QRectF(card.left() + 1, card.top() + 16, card.width() - 2, 18),
                     QColor(0x2A, 0x4A, 0x8A));
    painter.setBrush(QColor(0xD8, 0xB0, 0x40));
    painter.drawRoundedRect(QRectF(card.left() + 20, card.top() + 56, 42, 32), 5, 5);
    painter.setBrush(QColor(0xB8, 0xC8, 0xE0));
    painter.drawRect(QRectF(card.right() - 76, card.top() + 48, 56, 70));
    return pixmap;
}

}  // namespace

TPersonSmartCardReaderForm::TPersonSmartCardReaderForm(QWidget* parent) : QDialog(parent) {
    setObjectName("PersonSmartCardReaderForm");
    setWindowTitle("PersonSmartCardReaderForm");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont formFont("Tahoma");
    formFont.setPixelSize(16);
    setFont(formFont);
    setFixedSize(kClientWidth, kClientHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // A non-empty caption later replaces this default text; the stretch pushes both buttons to the
    // right end.
    JvNavPanelHeader1 = MakeHeader(Text(kDefaultHeader), this);
    auto* headerLayout = new QHBoxLayout(JvNavPanelHeader1);
    headerLayout->setContentsMargins(0, 4, 4, 4);
    headerLayout->addStretch();
    cxButton2 = new QPushButton("Setting", JvNavPanelHeader1);
    cxButton2->setObjectName("cxButton2");
    cxButton1 = new QPushButton("ออกจากโปรแกรม", JvNavPanelHeader1);
    cxButton1->setObjectName("cxButton1");
    cxButton1->setFixedWidth(kExitButtonWidth);
    // With no auto-default and no focus, pressing Enter in the dialog triggers neither button, in
    // particular not the exit button.
    for (QPushButton* button : {cxButton2, cxButton1}) {
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        headerLayout->addWidget(button);
    }
    layout->addWidget(JvNavPanelHeader1);

    cxImage1 = new QLabel(this);
    cxImage1->setObjectName("cxImage1");
    cxImage1->setFixedHeight(kIllustrationHeight);
    cxImage1->setPixmap(ReaderIllustration(kClientWidth, kIllustrationHeight));
    // Double-clicks are caught through eventFilter, not by subclassing the label.
    cxImage1->installEventFilter(this);
    layout->addWidget(cxImage1);

    // As a child of cxImage1 it floats over the illustration. Its x is 681/2 - 232 = 340 - 232 =
    // 108, so its right edge sits at the centre.
    cxImage2 = new QLabel(cxImage1);
    cxImage2->setObjectName("cxImage2");
    cxImage2->setAttribute(Qt::WA_TranslucentBackground);
    cxImage2->setGeometry(kClientWidth / 2 - kOverlayWidth, 60, kOverlayWidth, kOverlayHeight);
    cxImage2->setPixmap(CardIllustration(kOverlayWidth, kOverlayHeight));
    // Double-clicks reach the illustration underneath.
    cxImage2->setAttribute(Qt::WA_TransparentForMouseEvents);

    StatusMemo = new QPlainTextEdit(this);
    StatusMemo->setObjectName("StatusMemo");
    StatusMemo->setReadOnly(true);
    // A card tried again for hours must not grow the memo without end.
    StatusMemo->setMaximumBlockCount(kStatusMemoLines);
    StatusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A QPlainTextEdit receives mouse events on its viewport, so the filter is installed there and
    // not on the memo itself.
    StatusMemo->viewport()->installEventFilter(this);
    layout->addWidget(StatusMemo, 1);

    ImageProgressBar = new QProgressBar(this);
    ImageProgressBar->setObjectName("ImageProgressBar");
    ImageProgressBar->setFixedHeight(kProgressBarHeight);
    ImageProgressBar->setTextVisible(false);
    ImageProgressBar->hide();
    layout->addWidget(ImageProgressBar);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kTimer1Interval);
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(kTimer2Interval);

    // Each connection has this form as its context, so no timer or button calls into a destroyed
    // form.
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
    connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });

    // Centred on the primary screen; with no screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

// The reader drops this form's handlers and bar by itself: they are tied to this object.
TPersonSmartCardReaderForm::~TPersonSmartCardReaderForm() = default;

// Builds the result from whatever the form holds after exec returns. If no card was read, that is
// a default record and an empty photo. An exception out of exec is logged and still yields a
// result, never a throw.
std::unique_ptr<TSmartCardReaderResult> TPersonSmartCardReaderForm::DoReadSmartCard(
    const std::string& aCaption, bool ReadPicture) {
    auto result = std::make_unique<TSmartCardReaderResult>();
    TPersonSmartCardReaderForm form;
    if (!aCaption.empty()) {
        form.JvNavPanelHeader1->setText(Text(aCaption));
    }
    form.FReadPersonPicture = ReadPicture;
    shownForm = &form;
    try {
        form.exec();
    } catch (const std::exception& error) {
        MainLog().Error(std::string("TPersonSmartCardReaderForm.DoReadSmartCard : ") +
                        error.what());
    }
    // Cleared before the stack-local form goes out of scope.
    shownForm = nullptr;
    result->CopyFromRecord(std::move(form.SmartCardResult));
    result->SetPicture(std::move(form.FPersonPicture));
    return result;
}

TPersonSmartCardReaderForm* TPersonSmartCardReaderForm::ShownForm() {
    return shownForm.data();
}

// The base handler runs first, so the reader start is scheduled once the dialog is actually
// showing.
void TPersonSmartCardReaderForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// The event is never consumed here; the base filter still decides its fate.
bool TPersonSmartCardReaderForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == cxImage1) {
            cxImage1DblClick();
        } else if (StatusMemo != nullptr && watched == StatusMemo->viewport()) {
            StatusMemoDblClick();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// QDialog's accept, reject and closeEvent all end in done(), so FormClose runs for the button, the
// window's close box and the posted close alike.
void TPersonSmartCardReaderForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TPersonSmartCardReaderForm::FormShow() noexcept {
    Guarded("FormShow", [this] {
        // Clears the initial focus so no widget in the dialog starts out focused.
        if (QWidget* focused = focusWidget()) {
            focused->clearFocus();
        }
        Timer1->start();
    });
}

void TPersonSmartCardReaderForm::Timer1Timer() noexcept {
    Guarded("Timer1Timer", [this] {
        // Stopped first, so the reader is started once per showing. The singleton's read and
        // log-error flags are reset by each fetch, so an earlier form's log failure does not mute
        // this one. Start's result is not checked: if the reader fails, the form stays open with
        // the failure lines in the memo until it is closed.
        Timer1->stop();
        FSmartCardReaderThread = TSmartCardReaderThread::GetSmartCardReaderThread();
        FSmartCardReaderThread->UILogEvent =
            TUILogEvent(this, [this](const std::string& line) { CardReaderLog(line); });
        FSmartCardReaderThread->CardReadDoneEvent = TCardReadDoneEvent(
            this, [this](SmartCardResultRecord record) { CardReadDone(std::move(record)); });
        FSmartCardReaderThread->CanReadPicture = FReadPersonPicture;
        FSmartCardReaderThread->ProgressBar = ImageProgressBar;
        FSmartCardReaderThread->Start();
    });
}

void TPersonSmartCardReaderForm::Timer2Timer() noexcept {
    Timer2->stop();
}

void TPersonSmartCardReaderForm::CardReadDone(SmartCardResultRecord Record) noexcept {
    Guarded("CardReadDone", [&] {
        // The photo is kept once, as the form's picture.
        if (!Record.PersonPictureJPEGString.empty()) {
            FPersonPicture = std::move(Record.PersonPictureJPEGString);
        }
        // Cleared after the move so the stored record holds no photo, whatever a moved-from
        // ByteString contains. Each record overwrites SmartCardResult, so the last one wins.
        Record.PersonPictureJPEGString.clear();
        SmartCardResult = std::move(Record);
        // Not from inside the reader's own event: closing stops the reader.
        QTimer::singleShot(0, this, [this] { close(); });
    });
}

void TPersonSmartCardReaderForm::CardReaderLog(const std::string& LogStr) noexcept {
    Guarded("CardReaderLog", [&] {
        AddStatusLine(LogStr);
        // Lets the memo repaint while the reader holds the event loop. Other handlers, a posted
        // close included, may run inside this call.
        QCoreApplication::processEvents();
    });
}

// Scrolled to the end after each append so the newest line shows. Past kStatusMemoLines, the
// oldest blocks drop.
void TPersonSmartCardReaderForm::AddStatusLine(const std::string& Line) {
    AppendOutsideText(StatusMemo, BoundShownText(Line));
    QScrollBar* scroll = StatusMemo->verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

void TPersonSmartCardReaderForm::FormClose() noexcept {
    Guarded("FormClose", [this] {
        // Stopping Timer1 keeps a close within the first 200 ms from starting the reader
        // afterwards. The reader is only stopped if Timer1Timer has fetched it.
        Timer1->stop();
        if (FSmartCardReaderThread != nullptr) {
            FSmartCardReaderThread->Stop();
        }
    });
}

void TPersonSmartCardReaderForm::cxButton1Click() noexcept {
    // Ends the application directly, without closing the form or stopping the reader first.
    TerminateApplication();
}

void TPersonSmartCardReaderForm::cxButton2Click() noexcept {
    Guarded("cxButton2Click", [] { TSystemSettingForm::DoShowForm(); });
}

void TPersonSmartCardReaderForm::cxImage1DblClick() noexcept {
    Timer2->start();
}

// Only sets fnoclose; this file reads no such flag.
void TPersonSmartCardReaderForm::StatusMemoDblClick() noexcept {
    fnoclose = true;
}

void TPersonSmartCardReaderForm::pcscCardActive(QObject* /*Sender*/) {
    MainLog().Message("SmartCard Active");
    AddStatusLine("SmartCard Active");
    FCardActive = true;
}

void TPersonSmartCardReaderForm::pcscCardInserted(QObject* /*Sender*/) {
    MainLog().Message("SmartCard Inserted");
    AddStatusLine("SmartCard Inserted");
    FCardInserted = true;
}

void TPersonSmartCardReaderForm::pcscCardInvalid(QObject* /*Sender*/) {
    AddStatusLine("SmartCard Invalid");
}

// Removal clears both flags that insertion and activation set.
void TPersonSmartCardReaderForm::pcscCardRemoved(QObject* /*Sender*/) {
    AddStatusLine("SmartCard Removed");
    FCardInserted = false;
    FCardActive = false;
}

void TPersonSmartCardReaderForm::pcscError(QObject* /*Sender*/, TErrSource /*ErrSource*/,
                                           std::uint32_t ErrCode) {
    // Eight hex digits plus the terminator; for example, 255 prints as "000000FF".
    char code[9];
    std::snprintf(code, sizeof code, "%08X", ErrCode);
    AddStatusLine(std::string("SmartCard Error : ") + code);
}

void TPersonSmartCardReaderForm::pcscReaderListChange(QObject* /*Sender*/) {
    AddStatusLine("SmartCardReader ListChange");
}

void TPersonSmartCardReaderForm::pcscReaderWaiting(QObject* /*Sender*/) {
    AddStatusLine("SmartCardReader Waiting");
}

TPersonSmartCardSelectForm::TPersonSmartCardSelectForm(QWidget* parent) : QDialog(parent) {
    setObjectName("PersonSmartCardSelectForm");
    setWindowTitle("PersonSmartCardSelectForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    JvNavPanelHeader1 = MakeHeader(" เลือกเครื่องอ่าน Smart Card", this);
    layout->addWidget(JvNavPanelHeader1);

    ReaderRadioGroup = new QGroupBox("เครื่องอ่าน", this);
    ReaderRadioGroup->setObjectName("ReaderRadioGroup");
    // An empty layout for radio buttons added later. The button group is parented to the dialog,
    // not the box, and this constructor creates no buttons.
    new QVBoxLayout(ReaderRadioGroup);
    ReaderButtons = new QButtonGroup(this);
    layout->addWidget(ReaderRadioGroup, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    OkButton = new QPushButton("ตกลง", this);
    OkButton->setObjectName("OkButton");
    CloseButton = new QPushButton("ปิด", this);
    CloseButton->setObjectName("CloseButton");
    buttons->addWidget(OkButton);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);

    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { reject(); });
}

void TPersonSmartCardSelectForm::OkButtonClick() noexcept {
    // checkedId() is -1 when no button is checked, which is always the case until buttons are
    // added. The dialog then simply stays open.
    if (ReaderButtons->checkedId() != -1) {
        accept();
    }
}

}  // namespace mirun
