/*
 * Posts a queue notice for one user to the queue host as compact JSON, then waits a given time for
 * a status from the connection callbacks. SendMophConnectQueue stores the text under the request's
 * "data" info and keeps a copy in the program folder under a name made from the user id. It then
 * waits on the connection tag. The reply handler sets that tag to the HTTP status once the reply
 * is done, and the error handlers set it to 999. Only 200 and 202 count as sent.
 */
#include "services/notification/WekLineNotifyUnit.h"

#include <exception>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/files/FileContents.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"

namespace mirun {
namespace {

constexpr char kClassName[] = "TWekLineNotify";
constexpr char kQueuePath[] = "/api/queue";
constexpr char kData[] = "data";
constexpr char kReply[] = "reply";
// Any positive tag ends the wait in SendMophConnectQueue, and this value is neither 200 nor 202,
// so a failed connection counts as not sent.
constexpr int kConnectionFailed = 999;

std::string QueueDocumentText(const MophConnectQueue& queue) {
    OrderedJson document = OrderedJson::object();
    document["userId"] = queue.userId;
    document["hospitalName"] = queue.hospitalName;
    document["origin"] = queue.origin;
    document["queueNumber"] = queue.queueNumber;
    document["patientName"] = queue.patientName;
    document["appointmentDate"] = queue.appointmentDate;
    document["appointmentTime"] = queue.appointmentTime;
    document["detailsLink"] = queue.detailsLink;
    document["currentQueueLink"] = queue.currentQueueLink;
    return CompactJson(document);
}

// The copy is a record only: failing to keep it does not stop the request.
void KeepQueueCopy(const std::string& userId, const std::string& text) {
    const auto name = QueueJsonFileName(userId);
    if (!name) {
        MainLog().Error(std::string(kClassName) +
                        ".SendMophConnectQueue : no file name left of the user id, copy not kept");
        return;
    }
    try {
        ReplaceFileContents(ProgramFolder() / *name, text);
    } catch (const std::exception& e) {
        MainLog().Error(std::string(kClassName) + ".SendMophConnectQueue : " + e.what());
    }
}

}  // namespace

// Drops slashes, backslashes and control bytes, then removes every ".." still left, searching
// again from the start each time; for example, "a/../b" becomes "a..b", then "ab", giving
// "ab_json.txt".
std::optional<std::string> QueueJsonFileName(const std::string& userId) {
    std::string name;
    for (const char c : userId) {
        const auto byte = static_cast<unsigned char>(c);
        if (c != '/' && c != '\\' && byte >= 0x20 && byte != 0x7F) {
            name += c;
        }
    }
    for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..")) {
        name.erase(at, 2);
    }
    // An id that is empty, or made only of removed characters, gives no name, and no copy is kept.
    if (name.empty()) {
        return std::nullopt;
    }
    return name + "_json.txt";
}

bool TWekLineNotify::SendMophConnectQueue(const MophConnectQueue& queue,
                                          std::chrono::milliseconds wait) {
    const std::string text = QueueDocumentText(queue);
    RtcHttpClient client(service_hosts::kQueueNotifyHost, "443", true,
                         {&TWekLineNotify::onConnect, &TWekLineNotify::onConnectError,
                          &TWekLineNotify::onConnectFail});
    RtcDataRequest request;
    request.method = "POST";
    request.fileName = kQueuePath;
    request.info[kData] = text;
    request.onBeginRequest = &TWekLineNotify::QueueBeginRequest;
    request.onDataReceived = &TWekLineNotify::RtcDataRequestDataReceived;
    client.Post(std::move(request));
    KeepQueueCopy(queue.userId, text);

    // Returns at the first positive tag or once the wait has passed; in either case the request is
    // cancelled before the tag is read.
    client.WaitForTag([](int tag) { return tag > 0; }, wait);
    client.Cancel();
    const int status = client.Tag();
    return status == 200 || status == 202;
}

void TWekLineNotify::onConnect(RtcConnection&) {
    MainLog().Message(std::string(kClassName) + ".onConnect");
}

void TWekLineNotify::onConnectError(RtcConnection& sender, const std::string& message) {
    MainLog().Error(std::string(kClassName) + ".onConnectError " + message);
    // Setting the tag is what ends the caller's wait early; without it, a failed connection would
    // hold the caller for the whole wait.
    sender.SetTag(kConnectionFailed);
}

void TWekLineNotify::onConnectFail(RtcConnection& sender) {
    MainLog().Error(std::string(kClassName) + ".onConnectFail");
    sender.SetTag(kConnectionFailed);
}

void TWekLineNotify::QueueBeginRequest(RtcConnection& sender) {
    // Runs as the request starts, writing as the body the text that SendMophConnectQueue stored
    // under "data".
    sender.SetContentType("application/json");
    // Texts are UTF-8 in memory, so "data" goes out as it is.
    sender.Write(sender.RequestInfo(kData));
}

void TWekLineNotify::RtcDataRequestDataReceived(RtcConnection& sender) {
    // Every piece is kept, so the log line shows the whole reply.
    sender.Info().AppendText(kReply, sender.Read());
    if (sender.ResponseDone()) {
        // The tag is set only once the whole reply has arrived, so partial pieces never end the
        // wait.
        sender.SetTag(static_cast<int>(sender.StatusCode()));
        MainLog().Message(std::string(kClassName) + ".RtcDataRequestDataReceived>" +
                          std::to_string(sender.StatusCode()) + " " + sender.StatusText() + "\r\n" +
                          MaskSecretsForLog(sender.Info().Text(kReply)));
    }
}

}  // namespace mirun
