#include "station/registration/UpdateThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/ui/GuardedHandler.h"
#include "ServiceHosts.h"
#include "station/identityapi/CurlWithContentType.h"
#include "station/registration/Registration.h"

namespace mirun {
namespace {

std::mutex runningMutex;
std::condition_variable runningChanged;
int running = 0;

}  // namespace

void TUpdateThread::Start(std::string json) {
    auto thread = std::unique_ptr<TUpdateThread>(new TUpdateThread(std::move(json)));
    {
        std::lock_guard lock(runningMutex);
        ++running;
    }
    try {
        std::thread([self = std::move(thread)] {
            RunGuardedHandler("TUpdateThread.Execute", [&] { self->Execute(); });
            std::lock_guard lock(runningMutex);
            --running;
            runningChanged.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        MainLog().Error(std::string("TUpdateThread : ") + e.what());
        std::lock_guard lock(runningMutex);
        --running;
        runningChanged.notify_all();
    }
}

bool TUpdateThread::WaitForThreads(std::chrono::milliseconds limit) {
    std::unique_lock lock(runningMutex);
    return runningChanged.wait_for(lock, limit, [] { return running == 0; });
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
