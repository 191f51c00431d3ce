/*
 * Covers ExecuteRTTIObjectMethod, ExecuteRTTIFunction and FocusControlInMainForm against a test
 * class in the RTTI registry. TestCaptureFormClass registers TTestCaptureForm's methods. The
 * fixture calls it before each test and routes ErrorMessageHandler into handled, which TearDown
 * undoes. Names are matched without case, overloads are chosen by exact argument types, and a
 * completed call logs a timing line. A missing object, type or method gives an empty RttiValue and
 * an error line, while an exception from the method itself reaches the caller. The Qt tests skip
 * when the platform will not activate a window.
 */
#include "ApplicationSupport/invocation/InvocationByName.h"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/ui/FocusControl.h"
#include "tests/support/CapturedLog.h"

namespace mirun {
namespace {

using test::CapturedLog;

// A stand-in for a capture dialog: an instance handler taking the camera name, a class method
// with overloads, and methods that fail.
class TTestCaptureForm : public RttiObject {
public:
    const RttiClass& ClassType() const override;
    // Set by DoSelectImage, so the tests can see whether the method body ran.
    std::string selectedCamera;
};

// Both the RttiClass and filled are function-local statics, and filled is initialised by a lambda.
// The methods are therefore added exactly once, however often and from whichever thread this is
// called. Each AddMethod entry gives a name, the argument types, whether it is a class method, and
// the body.
RttiClass& TestCaptureFormClass() {
    static RttiClass type("TestCaptureFormUnit", "TTestCaptureForm");
    static const bool filled = [] {
        // An instance method: self must be a TTestCaptureForm. args[0] is read as text, which
        // relies on the argument types being checked before the body runs.
        type.AddMethod({"DoSelectImage",
                        {RttiType::Text},
                        false,
                        [](RttiObject* self, const RttiArgs& args) -> RttiValue {
                            static_cast<TTestCaptureForm*>(self)->selectedCamera =
                                std::get<std::string>(args[0]);
                            return std::string("selected");
                        }});
        // The first "Describe" takes no argument, so calls with one go through the overloads.
        type.AddMethod({"Describe", {}, true, [](RttiObject*, const RttiArgs&) -> RttiValue {
                            return std::string("nothing");
                        }});
        type.AddMethod({"Describe",
                        {RttiType::Integer},
                        true,
                        [](RttiObject*, const RttiArgs& args) -> RttiValue {
                            return "integer " + std::to_string(std::get<std::int64_t>(args[0]));
                        }});
        type.AddMethod({"Describe",
                        {RttiType::Text},
                        true,
                        [](RttiObject*, const RttiArgs& args) -> RttiValue {
                            return "text " + std::get<std::string>(args[0]);
                        }});
        // Fail raises, to show that exceptions pass through both callers.
        type.AddMethod({"Fail", {}, true, [](RttiObject*, const RttiArgs&) -> RttiValue {
                            throw std::runtime_error("camera gone");
                        }});
        // Marked as not a class method, so ExecuteRTTIFunction, which has no instance, must refuse
        // it.
        type.AddMethod({"InstanceOnly", {}, false, [](RttiObject*, const RttiArgs&) -> RttiValue {
                            return true;
                        }});
        return true;
    }();
    (void)filled;
    return type;
}

const RttiClass& TTestCaptureForm::ClassType() const {
    return TestCaptureFormClass();
}

const std::string qualifiedName = "TestCaptureFormUnit.TTestCaptureForm";

class InvocationByName : public testing::Test {
protected:
    void SetUp() override {
        // Registers the class before any lookup by name, since the statics are otherwise filled
        // only on first use.
        TestCaptureFormClass();
        // The handler captures this; TearDown clears it so that no later test calls into a
        // destroyed fixture.
        ErrorMessageHandler = [this](const std::string& text) { handled.push_back(text); };
    }
    void TearDown() override { ErrorMessageHandler = nullptr; }

    CapturedLog log;
    std::vector<std::string> handled;
};

// "Time: " + at least four characters with three decimals + " ms" CR LF + the call.
// Its CR LF shown escaped, as the log shows every control character.
std::regex TimingLine(const std::string& call) {
    return std::regex("Time: [ 0-9]*[0-9]\\.[0-9]{3} ms\\\\r\\\\n" + call);
}

TEST_F(InvocationByName, ObjectMethodFoundAndInvokedWithItsArgument) {
    TTestCaptureForm form;
    // The lower-case name still finds DoSelectImage, and the timing line keeps the name as it was
    // given.
    const RttiValue result =
        ExecuteRTTIObjectMethod(&form, "doselectimage", {std::string("Integrated Camera")});
    EXPECT_EQ(form.selectedCamera, "Integrated Camera");
    EXPECT_EQ(result, RttiValue(std::string("selected")));
    EXPECT_TRUE(log.Errors().empty());
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::regex_match(messages[0], TimingLine(" > ExecuteRTTIObjectMethod:\\(" +
                                                         qualifiedName + ":doselectimage\\) ")))
        << messages[0];
}

TEST_F(InvocationByName, ObjectMethodUnknownNameIsLoggedAndGivesEmpty) {
    TTestCaptureForm form;
    // Two lines are expected: the error with the bare name, then the timing line anyway. The
    // handler gets the name qualified with the class and a colon.
    const RttiValue result = ExecuteRTTIObjectMethod(&form, "DoTakePicture", {});
    EXPECT_EQ(TypeOf(result), RttiType::Empty);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].error);
    EXPECT_EQ(lines[0].text, "Method not found : DoTakePicture");
    EXPECT_FALSE(lines[1].error);
    EXPECT_TRUE(lines[1].text.ends_with(":DoTakePicture) ")) << lines[1].text;
    EXPECT_EQ(handled,
              (std::vector<std::string>{"Method not found : " + qualifiedName + ":DoTakePicture"}));
}

TEST_F(InvocationByName, MissingObjectLogsOnlyThat) {
    // Without an object there is no timing line and the handler is not called.
    const RttiValue result = ExecuteRTTIObjectMethod(nullptr, "DoSelectImage", {});
    EXPECT_EQ(TypeOf(result), RttiType::Empty);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].error);
    EXPECT_EQ(lines[0].text, "Object not assigned !!!");
    EXPECT_TRUE(handled.empty());
}

TEST_F(InvocationByName, ObjectMethodErrorsReachTheCaller) {
    TTestCaptureForm form;
    EXPECT_THROW(ExecuteRTTIObjectMethod(&form, "Fail", {}), std::runtime_error);
    // Wrong count and wrong type are refused before the method runs.
    EXPECT_THROW(ExecuteRTTIObjectMethod(&form, "DoSelectImage", {}), std::invalid_argument);
    EXPECT_THROW(ExecuteRTTIObjectMethod(&form, "DoSelectImage", {std::int64_t{1}}),
                 std::invalid_argument);
    EXPECT_EQ(form.selectedCamera, "");
    // The timing line is skipped when the call raised.
    EXPECT_TRUE(log.Lines().empty());
    // The lock was released: the next call goes through.
    ExecuteRTTIObjectMethod(&form, "DoSelectImage", {std::string("cam")});
    EXPECT_EQ(form.selectedCamera, "cam");
}

TEST_F(InvocationByName, FunctionBlankNamesDoNothing) {
    // Empty or whitespace-only class or method names return Empty at once, without logging or
    // calling the handler.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Describe"}, {"   ", "Describe"}, {qualifiedName, ""}, {qualifiedName, " \t"}};
    for (const auto& [className, methodName] : cases) {
        EXPECT_EQ(TypeOf(ExecuteRTTIFunction(className, methodName, {})), RttiType::Empty);
    }
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(handled.empty());
}

TEST_F(InvocationByName, FunctionUnknownTypeIsLogged) {
    // An unknown type logs the error, still writes the timing line and passes the same text to the
    // handler.
    const RttiValue result = ExecuteRTTIFunction("NoUnit.TNothing", "Describe", {});
    EXPECT_EQ(TypeOf(result), RttiType::Empty);
    EXPECT_EQ(log.Errors(), (std::vector<std::string>{"Type not found : NoUnit.TNothing"}));
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        messages[0], TimingLine(" > ExecuteRTTIFunction \\(NoUnit\\.TNothing,Describe\\)")))
        << messages[0];
    EXPECT_EQ(handled, (std::vector<std::string>{"Type not found : NoUnit.TNothing"}));
}

TEST_F(InvocationByName, FunctionPicksOverloadByExactArgumentTypes) {
    const struct {
        RttiArgs args;
        RttiValue expected;
    } cases[] = {
        {{}, std::string("nothing")},
        {{std::int64_t{42}}, std::string("integer 42")},
        {{std::string("front")}, std::string("text front")},
    };
    for (const auto& c : cases) {
        // DESCRIBE in capitals still reaches all three overloads, and each call logs one timing
        // line.
        EXPECT_EQ(ExecuteRTTIFunction(qualifiedName, "DESCRIBE", c.args), c.expected);
    }
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_EQ(log.Messages().size(), std::size(cases));
}

TEST_F(InvocationByName, FunctionWithoutMatchingMethodIsLogged) {
    const std::string missing = "Method not found : " + qualifiedName + ".Describe";
    // No overload takes a float.
    EXPECT_EQ(TypeOf(ExecuteRTTIFunction(qualifiedName, "Describe", {1.5})), RttiType::Empty);
    EXPECT_EQ(handled, (std::vector<std::string>{missing}));
    // No method of that name at all: logged, the handler is not called.
    EXPECT_EQ(TypeOf(ExecuteRTTIFunction(qualifiedName, "GetMainForm", {})), RttiType::Empty);
    EXPECT_EQ(log.Errors(), (std::vector<std::string>{
                                missing, "Method not found : " + qualifiedName + ".GetMainForm"}));
    // The handler was called only for the float call.
    EXPECT_EQ(handled.size(), 1u);
    // Both calls still log their timing line.
    EXPECT_EQ(log.Messages().size(), 2u);
}

TEST_F(InvocationByName, FunctionErrorsReachTheCallerAfterTheTimingLine) {
    EXPECT_THROW(ExecuteRTTIFunction(qualifiedName, "Fail", {}), std::runtime_error);
    // An instance method cannot run without its instance.
    EXPECT_THROW(ExecuteRTTIFunction(qualifiedName, "InstanceOnly", {}), std::invalid_argument);
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // Unlike ExecuteRTTIObjectMethod, the timing line is written even though the call raised.
    EXPECT_TRUE(messages[0].ends_with(" > ExecuteRTTIFunction (" + qualifiedName + ",Fail)"));
    EXPECT_TRUE(
        messages[1].ends_with(" > ExecuteRTTIFunction (" + qualifiedName + ",InstanceOnly)"));
    // The lock was released.
    EXPECT_EQ(ExecuteRTTIFunction(qualifiedName, "Describe", {}),
              RttiValue(std::string("nothing")));
}

TEST_F(InvocationByName, ThrowingErrorHandlerIsIgnored) {
    // Exceptions from the handler are swallowed, and the errors are still logged.
    ErrorMessageHandler = [](const std::string&) { throw std::runtime_error("handler broken"); };
    TTestCaptureForm form;
    EXPECT_NO_THROW(ExecuteRTTIObjectMethod(&form, "Missing", {}));
    EXPECT_NO_THROW(ExecuteRTTIFunction("NoUnit.TNothing", "Describe", {}));
    EXPECT_EQ(log.Errors().size(), 2u);
}

// Calls from the worker thread end in _InThread: after a space for object methods, and right after
// the closing parenthesis for functions.
TEST_F(InvocationByName, CallsFromAWorkerThreadAreMarked) {
    TTestCaptureForm form;
    std::thread worker([&] {
        ExecuteRTTIObjectMethod(&form, "DoSelectImage", {std::string("usb")});
        ExecuteRTTIFunction(qualifiedName, "Describe", {});
    });
    worker.join();
    EXPECT_EQ(form.selectedCamera, "usb");
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].ends_with(":DoSelectImage) _InThread")) << messages[0];
    EXPECT_TRUE(messages[1].ends_with("," + std::string("Describe)_InThread"))) << messages[1];
}

// As in the station: the main form's class is known by name but declares no "GetMainForm".
const RttiClass mainFormClass("MainFormUnit", "TMainForm");

// Shows and activates the window, then pumps events for up to 200 rounds of 10 ms, about two
// seconds, until the platform reports it active. Returns whether it became active.
bool WaitUntilActive(QWidget& window) {
    window.show();
    window.activateWindow();
    for (int i = 0; i < 200 && QApplication::activeWindow() != &window; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return QApplication::activeWindow() == &window;
}

TEST(FocusControlInMainForm, NoActiveWindowIsLoggedNotFatal) {
    CapturedLog log;
    QWidget form;
    form.setObjectName("PersonForm");
    auto* edit = new QLineEdit(&form);
    edit->setObjectName("PersonCIDEdit");
    // No window is active here. After GetMainForm is not found, the function logs No
    // Screen.ActiveForm ! and no active-form line.
    FocusControlInMainForm(edit);
    EXPECT_EQ(log.Errors(),
              (std::vector<std::string>{"Method not found : MainFormUnit.TMainForm.GetMainForm",
                                        "No Screen.ActiveForm !"}));
    EXPECT_FALSE(log.Contains("Screen.ActiveForm = "));
}

TEST(FocusControlInMainForm, FocusesTheControlOfTheActiveWindow) {
    CapturedLog log;
    QWidget form;
    form.setObjectName("TMainForm");
    auto* first = new QLineEdit(&form);
    first->setObjectName("LaserEdit");
    auto* second = new QLineEdit(&form);
    second->setObjectName("PersonCIDEdit");
    second->move(0, 40);
    auto* hidden = new QLineEdit(&form);
    hidden->setObjectName("PhoneEdit");
    hidden->hide();
    // Some platforms never activate a window, so the test is skipped rather than failed.
    if (!WaitUntilActive(form)) {
        GTEST_SKIP() << "the platform does not activate windows";
    }
    // Focus goes to the given control, and the names of the active form and the control are
    // logged.
    FocusControlInMainForm(second);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_TRUE(log.Contains("Screen.ActiveForm = TMainForm ActiveControl = PersonCIDEdit"));
    // The main form is asked for by name and never found.
    EXPECT_TRUE(log.Contains(" > ExecuteRTTIFunction (MainFormUnit.TMainForm,GetMainForm)"));
    EXPECT_FALSE(log.Contains("aParentForm = "));

    // A hidden control cannot take focus: the previous focus stays and an error is logged.
    FocusControlInMainForm(hidden);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_TRUE(log.Contains("Screen.ActiveForm = TMainForm ActiveControl = PhoneEdit"));
    EXPECT_EQ(log.Errors().back(), "Cannot focus a disabled or invisible window");
}

}  // namespace
}  // namespace mirun
