/*
 * Calls registered methods by name through the registry in Rtti: a class is found by its qualified
 * name under a lock, and a method by a case-insensitive name. Invoke then checks the argument
 * count and the exact types before calling. Instance calls start from the object's own class name,
 * and class-method calls from a name the caller gives, which may fall back to an exact-type
 * overload. Each path logs its elapsed time, with a mark for calls made off the main thread, and
 * misses go to the log and some of them also to ErrorMessageHandler.
 */
#include "ApplicationSupport/invocation/InvocationByName.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/system/MainThread.h"

namespace mirun {
namespace {

using Clock = std::chrono::steady_clock;

// Serialises the look-up of a class by name only; the invocation runs outside it.
std::mutex RttiLookupLock;

constexpr const char* methodNotFound = "Method not found : ";

// At least four characters with three decimals, independent of the locale.
std::string ElapsedMilliseconds(Clock::time_point start) {
    // Fixed notation with three decimals, so 2.5 ms becomes "2.500"; to_chars does not consult the
    // locale, so the separator is always a point.
    const double milliseconds =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 3);
    std::string text(buffer, result.ptr);
    if (text.size() < 4) {
        text.insert(0, 4 - text.size(), ' ');
    }
    return text;
}

// Empty on the main thread, so only calls from other threads are marked in the timing line.
std::string ThreadMark() {
    return IsMainThread() ? "" : "_InThread";
}

void ReportToErrorHandler(const std::string& text) {
    // Without an installed handler the miss is only logged.
    if (!ErrorMessageHandler) {
        return;
    }
    try {
        ErrorMessageHandler(text);
    } catch (...) {
        // The handler's own failure must not turn a logged miss into an error of the caller.
    }
}

// Empty text and text of only spaces or control bytes count as blank; each char is compared as
// unsigned, so bytes above 127 count as content.
bool IsBlank(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > ' ') {
            return false;
        }
    }
    return true;
}

// Any exception from the lookup is treated as not found, so callers only ever see a null class.
const RttiClass* LookUpClass(std::string_view qualifiedName) {
    try {
        std::lock_guard lock(RttiLookupLock);
        return FindRttiClass(qualifiedName);
    } catch (...) {
        return nullptr;
    }
}

// Types must match exactly, position by position: an Integer argument does not satisfy a Float
// parameter, and an empty argument matches only an Empty parameter.
bool ArgumentsHaveTypes(const RttiArgs& args, const std::vector<RttiType>& types) {
    if (args.size() != types.size()) {
        return false;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (TypeOf(args[i]) != types[i]) {
            return false;
        }
    }
    return true;
}

// The platform's checks before a call: the count first, then each argument's type.
RttiValue Invoke(const RttiMethod& method, RttiObject* instance, const RttiArgs& args) {
    if (args.size() != method.parameters.size()) {
        throw std::invalid_argument("Invalid number of parameters for " + method.name);
    }
    if (!ArgumentsHaveTypes(args, method.parameters)) {
        throw std::invalid_argument("Invalid argument type for " + method.name);
    }
    // A class method is given a null instance even when one was passed.
    return method.invoke(method.isClassMethod ? nullptr : instance, args);
}

// AllMethods lists the class's own methods before its ancestors', so a derived overload with the
// same types is found before an inherited one.
const RttiMethod* FirstExactOverload(const RttiClass& type, const std::string& methodName,
                                     const RttiArgs& args) {
    for (const RttiMethod* method : type.AllMethods()) {
        if (SameTextIgnoringCase(method->name, methodName) &&
            ArgumentsHaveTypes(args, method->parameters)) {
            return method;
        }
    }
    return nullptr;
}

RttiValue CallClassMethod(const std::string& qualifiedClassName, const std::string& methodName,
                          const RttiArgs& args) {
    const RttiClass* type = LookUpClass(qualifiedClassName);
    if (type == nullptr) {
        const std::string text = "Type not found : " + qualifiedClassName;
        MainLog().Error(text);
        ReportToErrorHandler(text);
        return {};
    }
    const std::string notFound = methodNotFound + qualifiedClassName + "." + methodName;
    // The overload search runs only when the first match by name takes a different count. With
    // Foo(Text) declared before Foo(Integer, Integer), two Integer arguments select the second;
    // one Integer argument keeps Foo(Text), whose count matches, and Invoke then throws for the
    // type.
    const RttiMethod* method = type->FindMethod(methodName);
    if (method == nullptr) {
        MainLog().Error(notFound);
        return {};
    }
    if (method->parameters.size() != args.size()) {
        method = FirstExactOverload(*type, methodName, args);
        if (method == nullptr) {
            MainLog().Error(notFound);
            ReportToErrorHandler(notFound);
            return {};
        }
    }
    // Without an instance, a method that needs one would run on nothing.
    if (!method->isClassMethod) {
        throw std::invalid_argument(method->name + " is not a class method");
    }
    return Invoke(*method, nullptr, args);
}

}  // namespace

RttiValue ExecuteRTTIObjectMethod(RttiObject* instance, const std::string& methodName,
                                  const RttiArgs& args) {
    if (instance == nullptr) {
        MainLog().Error("Object not assigned !!!");
        return {};
    }
    const auto start = Clock::now();
    const RttiClass& declared = instance->ClassType();
    // The class is looked up again by its qualified name in the registry, so the first registered
    // class of that name answers.
    const std::string qualifiedName = declared.UnitName() + "." + declared.ClassName();
    const RttiClass* type = LookUpClass(qualifiedName);
    // An unregistered class and a missing method both end in the same miss message.
    const RttiMethod* method = type != nullptr ? type->FindMethod(methodName) : nullptr;

    RttiValue result;
    if (method != nullptr) {
        result = Invoke(*method, instance, args);
    } else {
        MainLog().Error(methodNotFound + methodName);
        ReportToErrorHandler(methodNotFound + qualifiedName + ":" + methodName);
    }
    MainLog().Message("Time: " + ElapsedMilliseconds(start) +
                      " ms\r\n > ExecuteRTTIObjectMethod:(" + qualifiedName + ":" + methodName +
                      ") " + ThreadMark());
    return result;
}

RttiValue ExecuteRTTIFunction(const std::string& qualifiedClassName, const std::string& methodName,
                              const RttiArgs& args) {
    // Blank names return the empty value before anything is timed or logged.
    if (IsBlank(qualifiedClassName) || IsBlank(methodName)) {
        return {};
    }
    const auto start = Clock::now();
    const auto logTiming = [&] {
        MainLog().Message("Time: " + ElapsedMilliseconds(start) +
                          " ms\r\n > ExecuteRTTIFunction (" + qualifiedClassName + "," +
                          methodName + ")" + ThreadMark());
    };
    RttiValue result;
    // The timing line is written on both paths, and an exception is rethrown unchanged after it.
    try {
        result = CallClassMethod(qualifiedClassName, methodName, args);
    } catch (...) {
        logTiming();
        throw;
    }
    logTiming();
    return result;
}

}  // namespace mirun
