#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "tools/standin/card/PcscdBench.h"

namespace mirun::test {

// A test with its own pcscd bench; skipped, with the reason, only where the machine refuses
// the namespaces. Name the derived test suite with "Pcscd" so it gets CTest's "pcscd" lock.
class PcscdBenchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            bench_ = std::make_unique<PcscdBench>(BenchOptions());
        } catch (const PcscdBenchRefused& refused) {
            GTEST_SKIP() << refused.what();
        }
    }
    void TearDown() override { bench_.reset(); }

    virtual PcscdBenchOptions BenchOptions() const { return {}; }
    PcscdBench& Bench() { return *bench_; }

private:
    std::unique_ptr<PcscdBench> bench_;
};

}  // namespace mirun::test
