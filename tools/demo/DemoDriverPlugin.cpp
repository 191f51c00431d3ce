// The demo's automatic officer: a Qt plugin that the demo loads into the station
// (QT_QPA_GENERIC_PLUGINS) to play the whole road through the station's own windows, the way
// an officer would: it answers the dialogs, types into the fields and presses the buttons,
// and asks the demo runner, over a local socket, to insert and take out the cards.
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

using Clock = std::chrono::steady_clock;
// Longest wait for one step, counted from when the previous step acted; past it the driver reports
// a failure and stops.
constexpr auto kStepLimit = std::chrono::seconds(90);

// Finds a shown top-level window by object name; a hidden or closed window counts as absent, which
// is how steps wait for dialogs to open and close.
QWidget* VisibleWindow(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->objectName() == QLatin1String(name)) {
            return window;
        }
    }
    return nullptr;
}

template <typename Widget>
Widget* Child(QWidget* window, const char* name) {
    // Searches all descendants, not only direct children; with no window it returns null, so
    // callers can pass VisibleWindow's result straight in.
    return window == nullptr ? nullptr : window->findChild<Widget*>(QLatin1String(name));
}

// Presses the button from the event loop, not from inside the driver's step: a press may open
// a modal dialog whose own loop the driver must keep serving.
void Press(QPushButton* button) {
    if (button != nullptr) {
        QTimer::singleShot(0, button, &QPushButton::click);
    }
}

bool ShownIn(QWidget* window, const char* name) {
    QWidget* widget = Child<QWidget>(window, name);
    // isVisible is true only when the widget and all its ancestors are shown, so a panel inside a
    // hidden parent counts as not shown.
    return widget != nullptr && widget->isVisible();
}

struct Person {
    // Filled from one key:laserCode:phone:cid word of the runner's plan, in that order.
    std::string key, laserCode, phone, cid;
};

// One step: wait until ready() holds, let it hold for settle as a person would take a
// moment, then act() once.
struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
    // How long ready() must hold without a break before act() runs; zero acts on the first tick
    // where it holds.
    std::chrono::milliseconds settle{0};
};

class DemoDriver : public QObject {
public:
    // The socket path comes from the plugin specification. If no runner answers within 5 s, the
    // driver builds no steps and starts no timer, so it never acts.
    explicit DemoDriver(const QString& socketPath) {
        socket_.connectToServer(socketPath);
        if (!socket_.waitForConnected(5000)) {
            qWarning("demo driver: no runner at %s", qPrintable(socketPath));
            return;
        }
        // The runner answers hello with the plan, and the steps are built from it, so the persons
        // and the PIN are known before the first tick.
        ReadPlan(Ask("hello"));
        BuildSteps();
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(100);
        stepStarted_ = Clock::now();
    }

private:
    // One request, one reply line: writes the line, then blocks without running the event loop,
    // waiting up to 10 s per read for a whole line. A timeout yields an empty string.
    std::string Ask(const std::string& line) {
        socket_.write(QByteArray::fromStdString(line + "\n"));
        socket_.waitForBytesWritten(5000);
        while (!socket_.canReadLine()) {
            if (!socket_.waitForReadyRead(10000)) {
                return {};
            }
        }
        return socket_.readLine().trimmed().toStdString();
    }

    void ReadPlan(const std::string& plan) {
        std::istringstream words(plan);
        std::string word;
        // The first word is the plan's tag and is skipped; the second is the officer's PIN. For
        // example, "plan P k:L:T:C" gives pin P and one person k.
        words >> word >> pin_;
        while (words >> word) {
            std::vector<std::string> parts;
            std::stringstream fields(word);
            for (std::string part; std::getline(fields, part, ':');) {
                parts.push_back(part);
            }
            // Words without exactly four colon-separated fields are dropped silently.
            if (parts.size() == 4) {
                persons_.push_back({parts[0], parts[1], parts[2], parts[3]});
            }
        }
    }

    // Looked up on each call rather than kept, since the main window need not exist yet when the
    // steps are built.
    QWidget* Main() const { return VisibleWindow("MainForm"); }

    // Three officer steps, then nine per person in road order; with two persons that is 21 steps,
    // run strictly one after another by Tick. Each name reaches steps.txt through the step line
    // Tick sends.
    void BuildSteps() {
        steps_.push_back({"officer card asked for",
                          [] { return VisibleWindow("PersonSmartCardReaderForm") != nullptr; },
                          [this] { Ask("card officer"); }});
        steps_.push_back(
            {"PIN typed", [] { return VisibleWindow("ProviderPinCodeEntryForm") != nullptr; },
             [this] {
                 QWidget* dialog = VisibleWindow("ProviderPinCodeEntryForm");
                 Child<QLineEdit>(dialog, "PINCodeEdit")->setText(QString::fromStdString(pin_));
                 Press(Child<QPushButton>(dialog, "CloseButton"));
             }});
        steps_.push_back({"officer card taken out",
                          [] { return VisibleWindow("RemoveSmartCardNoticeForm") != nullptr; },
                          [this] { Ask("remove"); },
                          // The notice reads the card once more: let that read end first.
                          std::chrono::milliseconds(1500)});
        for (const Person& person : persons_) {
            steps_.push_back({person.key + " card inserted",
                              [this] {
                                  return ShownIn(Main(), "Panel1") &&
                                         ShownIn(Main(), "InsertPersonSmartCardNotifyPanel");
                              },
                              [this, person] { Ask("card " + person.key); }});
            steps_.push_back({person.key + " laser code checked",
                              [this, person] {
                                  // Waiting for this person's own citizen ID in PersonCIDEdit
                                  // makes sure the card read for this person has finished, not the
                                  // previous card's.
                                  auto* cid = Child<QLineEdit>(Main(), "PersonCIDEdit");
                                  return ShownIn(Main(), "LaserGroupBox") && cid != nullptr &&
                                         cid->text().toStdString() == person.cid;
                              },
                              [this, person] {
                                  // What the officer sees of the person's card, for the README.
                                  Main()->grab().save(QString::fromStdString("../main-form-" +
                                                                             person.key + ".png"));
                                  Child<QLineEdit>(Main(), "PersonLaserCodeEdit")
                                      ->setText(QString::fromStdString(person.laserCode));
                                  Press(Child<QPushButton>(Main(), "ValidateLaserButton"));
                              }});
            steps_.push_back({person.key + " phone given",
                              [this] { return ShownIn(Main(), "PhoneGroupBox"); },
                              [this, person] {
                                  Child<QLineEdit>(Main(), "PersonPhoneEdit")
                                      ->setText(QString::fromStdString(person.phone));
                                  Press(Child<QPushButton>(Main(), "ValidatePhoneButton"));
                              }});
            steps_.push_back({person.key + " live capture running",
                              [] { return VisibleWindow("PersonWebcamCaptureForm") != nullptr; },
                              [] {
                                  // Started by itself when the unit set it so; else press Start.
                                  QWidget* dialog = VisibleWindow("PersonWebcamCaptureForm");
                                  // A missing checkbox is treated like an unchecked one, so Start
                                  // is pressed.
                                  auto* autoStart = Child<QCheckBox>(dialog, "AutoStartCheckBox");
                                  if (autoStart == nullptr || !autoStart->isChecked()) {
                                      Press(Child<QPushButton>(dialog, "cxButton1"));
                                  }
                              }});
            steps_.push_back({person.key + " live picture picked",
                              [] {
                                  auto* gallery = Child<QListWidget>(
                                      VisibleWindow("PersonWebcamCaptureForm"), "ImageEnMView1");
                                  return gallery != nullptr && gallery->count() > 0;
                              },
                              [] {
                                  auto* gallery = Child<QListWidget>(
                                      VisibleWindow("PersonWebcamCaptureForm"), "ImageEnMView1");
                                  // The click on the newest picture is emitted from the event
                                  // loop, for the same reason as Press.
                                  QTimer::singleShot(0, gallery, [gallery] {
                                      emit gallery->itemClicked(
                                          gallery->item(gallery->count() - 1));
                                  });
                              }});
            steps_.push_back({person.key + " registered",
                              [this] {
                                  auto* button = Child<QPushButton>(Main(), "RegisterButton");
                                  // Ready only once the webcam dialog has closed as well as the
                                  // Register button being shown.
                                  return button != nullptr && button->isVisible() &&
                                         VisibleWindow("PersonWebcamCaptureForm") == nullptr;
                              },
                              [this] { Press(Child<QPushButton>(Main(), "RegisterButton")); }});
            steps_.push_back(
                {person.key + " result form read",
                 [] { return VisibleWindow("AALQRCodeNotifyForm") != nullptr; },
                 [this, person] {
                     QWidget* form = VisibleWindow("AALQRCodeNotifyForm");
                     const auto* similarity = Child<QLabel>(form, "SimilaritLabel");
                     // This line is what the end-to-end test matches as "<key> result: similarity
                     // ..."; a missing label gives "?".
                     Ask("step " + person.key + " result: similarity " +
                         (similarity ? similarity->text().toStdString() : "?") +
                         ", QR code and one-time code shown");
                     form->grab().save(
                         QString::fromStdString("../result-form-" + person.key + ".png"));
                     if (QWidget* qr = Child<QWidget>(form, "QRCodeEdit")) {
                         qr->grab().save(QString::fromStdString("../qr-" + person.key + ".png"));
                     }
                     // Keeps the result form open two more seconds; the next step's ready() only
                     // waits for this time.
                     closeAt_ = Clock::now() + std::chrono::seconds(2);
                 }});
            steps_.push_back({person.key + " result form closed",
                              [this] { return Clock::now() >= closeAt_; },
                              [] {
                                  QWidget* form = VisibleWindow("AALQRCodeNotifyForm");
                                  Press(Child<QPushButton>(form, "CloseButton"));
                              }});
            steps_.push_back({person.key + " card taken out",
                              [this] {
                                  // This person's road ends when the result form is gone and the
                                  // main form asks for a card again, which is also part of the
                                  // next person's first ready condition.
                                  return VisibleWindow("AALQRCodeNotifyForm") == nullptr &&
                                         ShownIn(Main(), "InsertPersonSmartCardNotifyPanel");
                              },
                              [this] { Ask("remove"); }});
        }
    }

    void Tick() {
        // busy_ keeps a tick from running while another is still inside ready() or act(), e.g.
        // when a nested event loop delivers a timer tick.
        if (busy_ || next_ >= steps_.size()) {
            return;
        }
        busy_ = true;
        const Step& step = steps_[next_];
        const bool ready = step.ready();
        if (!ready) {
            // Any tick where ready() fails restarts the settle wait, so settle needs unbroken
            // readiness: with a 1500 ms settle and 100 ms ticks, the step acts about 15 ticks
            // after it first holds.
            readySince_.reset();
        } else if (!readySince_) {
            readySince_ = Clock::now();
        }
        if (ready && Clock::now() - *readySince_ >= step.settle) {
            readySince_.reset();
            step.act();
            // The reported time runs from the previous step's act, or from construction, to this
            // act, settle included.
            const double seconds =
                std::chrono::duration<double>(Clock::now() - stepStarted_).count();
            char text[64];
            std::snprintf(text, sizeof text, " (%.1f s)", seconds);
            Ask("step " + step.name + text);
            stepStarted_ = Clock::now();
            // After the last step the timer stops and the runner is told how many persons were
            // proven, which ends the demo with success.
            if (++next_ == steps_.size()) {
                timer_.stop();
                Ask("done " + std::to_string(persons_.size()) + " persons proven");
            }
        } else if (Clock::now() - stepStarted_ > kStepLimit) {
            timer_.stop();
            // The runner treats any unrecognised line such as this one as a failure and exits with
            // 1.
            Ask("fail waited too long for: " + step.name);
        }
        busy_ = false;
    }

    QLocalSocket socket_;
    QTimer timer_;
    std::string pin_;
    std::vector<Person> persons_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    // Set for the duration of one Tick.
    bool busy_ = false;
    // When the current step began waiting; reset after each act.
    Clock::time_point stepStarted_;
    Clock::time_point closeAt_;
    // Empty while the current step is not ready; otherwise the time it first became ready.
    std::optional<Clock::time_point> readySince_;
};

}  // namespace

class DemoDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "DemoDriverPlugin.json")

public:
    QObject* create(const QString& key, const QString& specification) override {
        // Qt passes the part of QT_QPA_GENERIC_PLUGINS before the colon as key and the rest, here
        // the socket path, as specification; other keys get no object.
        if (key.compare(QLatin1String("mirundemodriver"), Qt::CaseInsensitive) != 0) {
            return nullptr;
        }
        return new DemoDriver(specification);
    }
};

#include "DemoDriverPlugin.moc"
