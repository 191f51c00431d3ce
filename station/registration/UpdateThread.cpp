#include "station/registration/UpdateThread.h"

#include <exception>
#include <memory>

#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/system/DetachedWorker.h"
#include "ServiceHosts.h"
#include "station/identityapi/CurlWithContentType.h"
#include "station/registration/Registration.h"

namespace mirun {
namespace {

// Never destroyed: a thread may finish while the process ends.
WorkerCount& RunningUpdateThreads() {
    static auto* const count = new WorkerCount;
    return *count;
}

}  // namespace

void TUpdateThread::Start(std::string json) {
    try {
        StartWorker(
            WorkerLog{"TUpdateThread.Execute", "TUpdateThread"},
            [self = std::unique_ptr<TUpdateThread>(new TUpdateThread(std::move(json)))] {
                self->Execute();
            },
            &RunningUpdateThreads());
    } catch (const std::exception& e) {
        MainLog().Error(std::string("TUpdateThread : ") + e.what());
    }
}

bool TUpdateThread::WaitForThreads(std::chrono::milliseconds limit) {
    return RunningUpdateThreads().WaitForNone(limit);
}

void TUpdateThread::Execute() const {
    if (IsWellFormedJson(fjson)) {
        SendImmunizationTarget(ParseJsonOrNull(fjson));
    }
}

void SendImmunizationTarget(const OrderedJson& person) {
    const std::string request = CompactJson(ImmunizationTargetRequest(person, HospitalCode.Get()));
    MainLog().Message("post data > " + MaskSecretsForLog(request));
    ByteString reply;
    PostCurlWithContentType(service_hosts::kImmunizationHost, kWorkflowServicePort,
                            kImmunizationTargetPath, request, MophAccessToken.Get(),
                            "application/json", true, true, reply);
    MainLog().Message("RCV>" + MaskSecretsForLog(reply));
}

}  // namespace mirun
