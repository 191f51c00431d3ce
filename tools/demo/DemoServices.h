#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standin/http/HttpsStandIn.h"
#include "tools/standin/http/JwsTestTokens.h"

namespace mirun::demo {

// One request as the demo's journal shows it: never a body, a query or a header value, so no
// secret reaches the window or the journal file.
struct JournalEntry {
    std::chrono::system_clock::time_point time;
    std::string method;
    std::string host;
    std::string path;
    // The JSON body's member names in their order, nested objects in braces, e.g.
    // "cid,pin_code" or "hospital{hospital_code},target"; never a value.
    std::string bodyKeys;
    // What the stand-in made of it, e.g. "provider token issued" or "laser code refused".
    std::string outcome;
};

// Every outside service of the station played on one HTTPS stand-in on 127.0.0.1, with a CA
// made at start: the account centre, the identity API, the card-status service, the identity
// service, the immunisation service, messaging, push notification and the update gateway.
// It answers the demo cards (DemoCards.h) as the real services would answer a registered
// officer and two ordinary persons.
//
// The face similarity it returns is no comparison of faces: it is a fixed high value when the
// webcam picture holds a face that a face detector finds, and a low one when it holds none.
class DemoServices {
public:
    DemoServices();
    ~DemoServices();
    DemoServices(const DemoServices&) = delete;
    DemoServices& operator=(const DemoServices&) = delete;

    test::HttpsStandIn& StandIn() { return *standIn_; }
    // The CA to trust (MIRUN_CA_FILE) and the connect-to entries (MIRUN_CONNECT_TO).
    const std::filesystem::path& CaFile() const { return standIn_->CaFile(); }
    std::string ConnectToEntries() const { return standIn_->ConnectToEntries(); }

    std::vector<JournalEntry> Journal() const;
    // The one-time codes pushed to the officer's app, oldest first.
    std::vector<std::string> OneTimeCodes() const;
    // Registrations accepted so far (each one's QR text).
    std::vector<std::string> RegistrationResults() const;
    // Every secret handed out or received so far (tokens, one-time codes, the officer's PIN
    // and the fixed client secret): what must never appear in the station's log.
    std::vector<std::string> Secrets() const;

    // The similarity returned for a picture with a face, and without one.
    static constexpr double kSimilarityWithFace = 0.93;
    static constexpr double kSimilarityWithoutFace = 0.12;

private:
    class Handlers;
    std::unique_ptr<test::TestSigningKey> accountKey_;
    std::unique_ptr<test::HttpsStandIn> standIn_;
    std::unique_ptr<Handlers> handlers_;
};

// "HH:MM:SS  METHOD host path  outcome".
std::string JournalLine(const JournalEntry& entry);

}  // namespace mirun::demo
