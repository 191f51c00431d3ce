// The Thai ID card's answers: a whole read against a card that answers anything, and the field
// parsers on any bytes.
//
// Input: one byte of options (bit 0: read the photo, bit 1: an ATR beginning 3B 67), then the
// card's answers in order, each a two-byte length (high byte first; a photo block's answer is
// 256 bytes) and that many bytes. When they run out the transmission fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/card/thaiid/ThaiIdCardRead.h"
#include "capture/card/thaiid/ThaiIdCardText.h"

namespace {

class AnsweringCard : public mirun::ThaiIdCardChannel {
public:
    explicit AnsweringCard(std::string_view answers) : answers_(answers) {}

    std::optional<mirun::ByteString> Transmit(const mirun::ByteString& /*Apdu*/) override {
        if (answers_.empty()) {
            return std::nullopt;
        }
        if (answers_.size() < 2) {
            return std::nullopt;
        }
        const std::size_t length =
            static_cast<std::uint8_t>(answers_[0]) * 256u + static_cast<std::uint8_t>(answers_[1]);
        answers_.remove_prefix(2);
        const std::string_view answer = answers_.substr(0, length);
        answers_.remove_prefix(answer.size());
        return mirun::ByteString(answer);
    }
    void Log(const std::string& /*Line*/) override {}

private:
    std::string_view answers_;
};

void ParseFields(const mirun::ByteString& field) {
    mirun::CardCitizenId(field);
    mirun::ParseCardName(field);
    mirun::ParseCardBirthDate(field);
    mirun::ParseCardDate(field);
    mirun::CardSex(field);
    mirun::ParseCardAddress(field);
    for (int n = -1; n <= 11; ++n) {
        mirun::GetCardTextField(field, n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::uint8_t options = data[0];
    AnsweringCard card(bytes.substr(1));
    const mirun::ByteString atr = (options & 2) != 0 ? mirun::ByteString("\x3B\x67\x00", 3)
                                                     : mirun::ByteString("\x3B\x78\x00", 3);
    mirun::ReadThaiIdCard(card, atr, (options & 1) != 0);

    // A card field is at most 255 bytes.
    ParseFields(mirun::ByteString(bytes.substr(1, 255)));
    return 0;
}
