#pragma once

#include <chrono>
#include <string>

#include "ApplicationSupport/text/JsonText.h"

namespace mirun {

// Posts one person as an immunisation target on a thread of its own; the registration does
// not wait for it. The thread holds its own copy of the JSON, reads MophAccessToken and
// HospitalCode through their holders, touches no form and frees itself.
class TUpdateThread {
public:
    // Starts a thread for the person object's JSON text and returns at once. Never throws:
    // a thread that cannot be started is logged.
    static void Start(std::string json);
    // Waits, at most limit, until no update thread runs; true when none does. For an orderly
    // shutdown and for tests.
    static bool WaitForThreads(std::chrono::milliseconds limit);

private:
    explicit TUpdateThread(std::string json) : fjson(std::move(json)) {}
    void Execute() const;

    const std::string fjson;
};

// The post itself, on the calling thread: the request around person, the reply only logged.
void SendImmunizationTarget(const OrderedJson& person);

}  // namespace mirun
