/*
 * Publishes WekApplicationUtilClass's static handlers in an RttiClass so they can be called by
 * name with typed arguments. Each registered lambda unpacks its arguments in the order of the
 * declared type list and forwards them to the matching static method. The registration runs when
 * utilClass is initialized, and ClassType hands out that object. The handlers mark a connected
 * probe client, receive probe status, answer a failed authentication, and write a stack trace to a
 * file in the program folder.
 */
#include "ApplicationSupport/http/WekApplicationUtilClass.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/files/FileContents.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/log/StackText.h"

namespace mirun {
namespace {

constexpr char kUnitName[] = "WekApplicationUtil";
constexpr char kClassName[] = "WekApplicationUtilClass";
// The Tag value OnIndyConnected gives a TcpProbeClient.
constexpr int kConnectedTag = 999;
// The most stack frames StackText is asked for.
constexpr int kMaxFrames = 128;

RttiClass& MakeClass() {
    static RttiClass type(kUnitName, kClassName);
    type.AddMethod({"OnIndyConnected",
                    {RttiType::Object},
                    true,
                    [](RttiObject*, const RttiArgs& args) -> RttiValue {
                        WekApplicationUtilClass::OnIndyConnected(std::get<RttiObject*>(args[0]));
                        return {};
                    }});
    type.AddMethod({"OnStatus",
                    {RttiType::Object, RttiType::Integer, RttiType::Text},
                    true,
                    [](RttiObject*, const RttiArgs& args) -> RttiValue {
                        WekApplicationUtilClass::OnStatus(
                            std::get<RttiObject*>(args[0]),
                            static_cast<TcpProbeStatus>(std::get<std::int64_t>(args[1])),
                            std::get<std::string>(args[2]));
                        return {};
                    }});
    // Called by name, the credentials it hands back have nowhere to go; the answer remains.
    type.AddMethod({"OnMormotAuthentificationFailed",
                    {RttiType::Integer},
                    true,
                    [](RttiObject*, const RttiArgs& args) -> RttiValue {
                        // These locals receive the cleared credentials and go out of scope; only
                        // the boolean answer reaches the caller.
                        std::string userName;
                        std::string password;
                        bool hashed = false;
                        return WekApplicationUtilClass::OnMormotAuthentificationFailed(
                            static_cast<int>(std::get<std::int64_t>(args[0])), userName, password,
                            hashed);
                    }});
    type.AddMethod({"LogStackTrace",
                    {RttiType::Text},
                    true,
                    [](RttiObject*, const RttiArgs& args) -> RttiValue {
                        WekApplicationUtilClass::LogStackTrace(std::get<std::string>(args[0]));
                        return {};
                    }});
    return type;
}

// Registered when the unit is loaded, like the platform's published methods.
const RttiClass& utilClass = MakeClass();

// Refusing '/', "." and ".." keeps the file directly in the program folder. An embedded NUL is
// refused because c_str would cut the name short there.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

void WekApplicationUtilClass::OnIndyConnected(RttiObject* Sender) {
    // A sender that is not a TcpProbeClient gives null and is left alone.
    if (auto* client = dynamic_cast<TcpProbeClient*>(Sender)) {
        client->Tag = kConnectedTag;
    }
}

void WekApplicationUtilClass::OnStatus(RttiObject*, TcpProbeStatus, const std::string&) {}

bool WekApplicationUtilClass::OnMormotAuthentificationFailed(int Retry, std::string& UserName,
                                                             std::string& Password,
                                                             bool& PasswordHashed) {
    MainLog().Error("WekApplicationUtilClass.OnMormotAuthentificationFailed : " +
                    std::to_string(Retry));
    // The three outputs are cleared and the answer is always true.
    UserName.clear();
    Password.clear();
    PasswordHashed = false;
    return true;
}

void WekApplicationUtilClass::LogStackTrace(const std::string& FileName) {
    try {
        if (!IsPlainFileName(FileName)) {
            MainLog().Error("WekApplicationUtilClass.LogStackTrace : refused file name " +
                            FileName);
            return;
        }
        // The whole file is replaced by the frames, at most kMaxFrames, joined with newlines and
        // ending in one.
        ReplaceFileContents(ProgramFolder() / FileName, StackText("\n", kMaxFrames) + "\n");
    } catch (const std::exception& e) {
        MainLog().Error("WekApplicationUtilClass.LogStackTrace : " + std::string(e.what()));
    }
}

const RttiClass& WekApplicationUtilClass::ClassType() {
    return utilClass;
}

}  // namespace mirun
