#include "station/identityapi/WorkflowRequest.h"

#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/FirstCharacters.h"
#include "station/identityapi/CurlWithContentType.h"

namespace mirun {
namespace {

constexpr char kJsonContentType[] = "application/json";

void LogLine(const std::string& label, const std::string& text) {
    if (!label.empty()) {
        MainLog().Message(label + text);
    }
}

// Why the request cannot go as it is: a field its method's routine has no place for. The POST
// routine sends a body and a bearer token, the PUT routine header lines and no body; sending a
// field by another way than the service expects, or dropping it unsaid, would both be wrong.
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

}  // namespace

ByteString SendWorkflowRequest(const WorkflowRequest& request) {
    if (const char* misfit = Misfit(request)) {
        MainLog().Error("SendWorkflowRequest : refused, " + request.method + " " +
                        UrlForLog(WorkflowRequestUrl(request.host, request.path)) + " : " + misfit);
        return {};
    }
    LogLine(request.log.url, WorkflowRequestUrl(request.host, request.path));
    if (!request.log.payload.empty()) {
        LogLine(request.log.payload, MaskSecretsForLog(request.body, request.secretKeys));
    }
    ByteString reply;
    if (request.method == "PUT") {
        PutCurlWithContentType(request.host, kWorkflowServicePort, request.path, request.headers,
                               kJsonContentType, true, request.decodeUtf8, reply);
    } else {
        PostCurlWithContentType(request.host, kWorkflowServicePort, request.path, request.body,
                                request.bearerToken, kJsonContentType, true, request.decodeUtf8,
                                reply);
    }
    if (!request.log.reply.empty()) {
        std::string masked = MaskSecretsForLog(reply, request.secretKeys);
        if (request.loggedReplyCharacters > 0) {
            masked = FirstCharacters(masked, request.loggedReplyCharacters);
        }
        LogLine(request.log.reply, masked);
    }
    return reply;
}

}  // namespace mirun
