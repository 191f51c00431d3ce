#include "services/senders/ExchangeBounds.h"

#include <algorithm>
#include <string>

#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"

namespace mirun {

ExchangeBounds ExchangeBounds::Reserving(std::chrono::milliseconds time) const {
    ExchangeBounds earlier = *this;
    if (earlier.deadline) {
        *earlier.deadline -= time;
    }
    return earlier;
}

namespace {

// Less time than this holds no connection and reply: such an exchange could only end as a
// time-out, so it is refused as one with no time left.
constexpr std::chrono::milliseconds kLeastExchangeTime{100};

bool Refuse(const CurlRequest& request) {
    MainLog().Error(request.routine + " : no time left, not sent : " + request.method + " " +
                    UrlForLog(request.url));
    return false;
}

}  // namespace

bool ExchangeBounds::Apply(CurlRequest& request) const {
    request.cancel = cancel;
    if (cancel != nullptr && cancel->Cancelled()) {
        return Refuse(request);
    }
    if (!deadline) {
        return true;
    }
    const auto left =
        std::chrono::floor<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left < kLeastExchangeTime) {
        return Refuse(request);
    }
    const auto cut = [left](std::chrono::milliseconds own, std::chrono::milliseconds standard) {
        return std::min(own.count() > 0 ? own : standard, left);
    };
    request.connectTimeout = cut(request.connectTimeout, kDefaultConnectTimeout);
    request.totalTimeout =
        cut(request.totalTimeout,
            request.downloadFile.empty() ? kDefaultTotalTimeout : kDefaultDownloadTimeout);
    return true;
}

}  // namespace mirun
