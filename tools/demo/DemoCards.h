#pragma once

#include <string>
#include <vector>

#include "tools/standin/card/ThaiIdCardFixture.h"

namespace mirun::demo {

// One card of the demo set and what the officer types for it.
struct DemoCard {
    // "officer", "person1", "person2": how the control window and the driver name it.
    std::string key;
    // What the control window's button says.
    std::string label;
    test::ThaiIdCardFixture card;
    // The officer's PIN (officer card only).
    std::string pin;
    // The laser code printed on the back of the card, as the officer reads it.
    std::string laserCode;
    // The person's mobile number (persons only).
    std::string phone;
};

// The demo's cards: one proofing officer and two persons, one with a full birth date and one
// whose card gives no birth day. Every citizen ID passes its check digit; the addresses are
// ones the station's address tables resolve.
const std::vector<DemoCard>& DemoCards();
const DemoCard& DemoCardByKey(const std::string& key);
const DemoCard& DemoOfficer();

// The citizen ID with its Thai and English names, e.g. for a button's tooltip.
std::string DemoCardSummary(const DemoCard& card);

}  // namespace mirun::demo
