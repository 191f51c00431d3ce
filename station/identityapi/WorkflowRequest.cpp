#include "station/identityapi/WorkflowRequest.h"

#include <exception>
#include <sstream>

#include "ApplicationSupport/http/CurlCore.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/FirstCharacters.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;

// The connect time-out, and the receive time-out as the bound of the whole exchange: curl has
// no separate send time-out; the 60 s one is covered by this larger one.
constexpr WorkflowTimeouts kWorkflowTimeouts{5000ms, 600000ms};

WorkflowTimeouts& Timeouts() {
    static WorkflowTimeouts timeouts = kWorkflowTimeouts;
    return timeouts;
}

void LogLine(const std::string& label, const std::string& text) {
    if (!label.empty()) {
        MainLog().Message(label + text);
    }
}

// Why the request cannot go as it is: a field its method has no place for. A POST sends a
// body and a bearer token, a PUT header lines and no body; sending a field by another way than
// the service expects, or dropping it unsaid, would both be wrong.
const char* Misfit(const WorkflowRequest& request) {
    if (request.method == "POST") {
        return request.headers.empty() ? nullptr : "a POST sends no further headers";
    }
    if (request.method == "PUT") {
        return !request.body.empty()          ? "a PUT sends no body"
               : !request.bearerToken.empty() ? "a PUT sends no bearer token"
                                              : nullptr;
    }
    return "only POST and PUT are sent";
}

// "Name: value" lines of a CR LF separated block; empty lines dropped.
std::vector<std::string> HeaderLines(const ByteString& block) {
    std::vector<std::string> lines;
    std::istringstream stream(block);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

CurlRequest CurlRequestOf(const WorkflowRequest& request, const char* routine) {
    CurlRequest curl;
    curl.routine = routine;
    curl.method = request.method;
    curl.url = WorkflowRequestUrl(request.host, request.path);
    if (request.method == "PUT") {
        curl.headers = HeaderLines(request.headers);
    } else {
        if (!request.bearerToken.empty()) {
            curl.headers.push_back("Authorization: Bearer " + request.bearerToken);
        }
        curl.body = request.body;
    }
    curl.headers.push_back("Content-Type: application/json");
    curl.headers.push_back("Expect:");
    curl.connectTimeout = Timeouts().connect;
    curl.totalTimeout = Timeouts().total;
    curl.redirects = CurlRedirects::SameOrigin;
    return curl;
}

// The reply body; empty when the exchange failed, logged under the routine.
ByteString Exchange(const WorkflowRequest& request, const char* routine) {
    try {
        CurlReply reply = PerformCurl(CurlRequestOf(request, routine));
        return request.decodeUtf8 ? Cp874ToUtf8(Utf8ToCp874(reply.body)) : std::move(reply.body);
    } catch (const std::exception& e) {
        MainLog().Error(std::string(routine) + " : " + e.what());
    } catch (...) {
        MainLog().Error(std::string(routine) + " : unknown error");
    }
    return {};
}

}  // namespace

ByteString SendWorkflowRequest(const WorkflowRequest& request) {
    if (const char* misfit = Misfit(request)) {
        MainLog().Error("SendWorkflowRequest : refused, " + request.method + " " +
                        UrlForLog(WorkflowRequestUrl(request.host, request.path)) + " : " + misfit);
        return {};
    }
    const char* routine =
        request.method == "PUT" ? "PutCurlWithContentType" : "PostCurlWithContentType";
    LogLine(request.log.url, WorkflowRequestUrl(request.host, request.path));
    if (!request.log.payload.empty()) {
        LogLine(request.log.payload, MaskSecretsForLog(request.body, request.secretKeys));
    }
    const ByteString reply = Exchange(request, routine);
    MainLog().Message(std::string(routine) + " : " + request.host + " : " +
                      UrlForLog(request.path));
    // The reply itself goes in the request's own line below, masked, once; this gives its size.
    MainLog().Message(std::string(routine) + " > " + ReplySizeForLog(reply));
    if (!request.log.reply.empty()) {
        std::string masked = MaskSecretsForLog(reply, request.secretKeys);
        if (request.loggedReplyCharacters > 0) {
            masked = FirstCharacters(masked, request.loggedReplyCharacters);
        }
        LogLine(request.log.reply, masked);
    }
    return reply;
}

WorkflowTimeouts SetWorkflowTimeouts(WorkflowTimeouts timeouts) {
    const WorkflowTimeouts previous = Timeouts();
    Timeouts() = timeouts;
    return previous;
}

std::string ReplySizeForLog(const ByteString& reply) {
    return "<" + std::to_string(reply.size()) + " bytes>";
}

std::string ParsedReplyForLog(const ByteString& reply) {
    return "<well-formed, " + std::to_string(reply.size()) + " bytes, as received>";
}

std::string GetIDPApiPath() {
    return "/idp/api/";
}

std::string WorkflowRequestUrl(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + kWorkflowServicePort + path;
}

}  // namespace mirun
