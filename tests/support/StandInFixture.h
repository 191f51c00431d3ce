#pragma once

#include <utility>

#include <gtest/gtest.h>

#include "tests/support/CapturedLog.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun::test {

// One HTTPS stand-in, the curl core routed to it, and the "Main" log captured for the test.
class StandInFixture : public testing::Test {
protected:
    StandInFixture() = default;
    explicit StandInFixture(HttpsStandIn::Options options) : standIn(std::move(options)) {}

    HttpsStandIn standIn;
    StandInRouting routing{standIn};
    CapturedLog log;
};

}  // namespace mirun::test
