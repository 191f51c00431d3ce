/*
 * Builds the demo's three cards once from the default card fixture, changing only the fields each
 * card needs, and looks them up by key. The two persons' photos are face pictures re-encoded as
 * JPEG small enough for the card's photo field; a summary line joins the citizen ID with readable
 * names for buttons and labels.
 */
#include "tools/demo/DemoCards.h"

#include <stdexcept>

#include <QBuffer>
#include <QImage>

#include "tools/standin/card/ThaiIdCardLayout.h"
#include "tools/standin/face/FaceFixtures.h"

namespace mirun::demo {
namespace {

// A card photo: the picture scaled to the card's photo size and compressed until it fits the
// card's photo area.
ByteString CardPhoto(const QImage& portrait) {
    // Expanding keeps the aspect ratio while covering 138 by 168, so one side may come out larger;
    // RGB888 drops any alpha channel before JPEG encoding.
    const QImage scaled =
        portrait.scaled(138, 168, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
    // Tries quality 85, 80, and so on down to 10, sixteen encodings in all, and keeps the first
    // that fits, which is the best quality that fits.
    for (int quality = 85; quality >= 10; quality -= 5) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        scaled.save(&buffer, "JPEG", quality);
        if (static_cast<std::size_t>(bytes.size()) <= test::kPhotoField.length) {
            return ByteString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
    }
    // Reached only when even quality 10 is too large for the photo field.
    throw std::runtime_error("the demo card photo does not fit the card");
}

std::vector<DemoCard> MakeDemoCards() {
    DemoCard officer;
    officer.key = "officer";
    officer.label = "เจ้าหน้าที่ (Officer)";
    officer.card = test::DefaultThaiIdCardFixture();
    officer.card.citizenId = "3100500123458";
    officer.card.thaiName = "นางสาว#วิไลวรรณ##ตั้งใจดี";
    officer.card.englishName = "Miss#Wilaiwan##Tangjaidee";
    officer.card.birthDate = "25230412";
    officer.card.sex = "2";
    officer.pin = "482916";

    DemoCard person1;
    person1.key = "person1";
    person1.label = "บุคคลที่ 1 (Person 1)";
    person1.card = test::DefaultThaiIdCardFixture();
    person1.card.citizenId = "1101700998878";
    person1.card.thaiName = "นาง#กาญจนา##มีสุข";
    person1.card.englishName = "Mrs.#Kanchana##Meesuk";
    person1.card.birthDate = "25310823";
    person1.card.sex = "2";
    person1.card.issuer = "สำนักงานเขตวัฒนา/กรุงเทพมหานคร";
    person1.card.address = "99/1####แขวงคลองเตยเหนือ#เขตวัฒนา#กรุงเทพมหานคร";
    person1.card.photo = CardPhoto(test::FacePortrait());
    person1.laserCode = "JT0-1234567-89";
    person1.phone = "0812345678";

    DemoCard person2;
    person2.key = "person2";
    person2.label = "บุคคลที่ 2 (Person 2)";
    person2.card = test::DefaultThaiIdCardFixture();
    person2.card.citizenId = "3650100456781";
    person2.card.thaiName = "นาย#ประเสริฐ##ทองคำ";
    person2.card.englishName = "Mr.#Prasert##Thongkham";
    // The card gives the year and month of birth but no day.
    person2.card.birthDate = "25150600";
    person2.card.sex = "1";
    person2.card.photo = CardPhoto(test::DistortedMirroredPortrait());
    person2.laserCode = "ME1-7654321-02";
    person2.phone = "0898765432";

    // The order matters: the control window shows its buttons in it, and DriverPlan gives the
    // driver the first persons in it.
    return {officer, person1, person2};
}

}  // namespace

const std::vector<DemoCard>& DemoCards() {
    // A function-local static: built on the first call, then the same vector for the rest of the
    // program, so references returned here and by DemoCardByKey stay valid.
    static const std::vector<DemoCard> cards = MakeDemoCards();
    return cards;
}

const DemoCard& DemoCardByKey(const std::string& key) {
    for (const DemoCard& card : DemoCards()) {
        if (card.key == key) {
            return card;
        }
    }
    // Keys match exactly and case-sensitively; an unknown one throws.
    throw std::invalid_argument("no demo card " + key);
}

const DemoCard& DemoOfficer() {
    return DemoCardByKey("officer");
}

std::string DemoCardSummary(const DemoCard& card) {
    // Turns the '#' separators into single spaces: a run of them gives one space and a leading one
    // gives none, so "Mr.#A##B" becomes "Mr. A B".
    auto names = [](std::string text) {
        std::string joined;
        for (char c : text) {
            if (c == '#') {
                if (!joined.empty() && joined.back() != ' ') {
                    joined += ' ';
                }
            } else {
                joined += c;
            }
        }
        return joined;
    };
    return card.card.citizenId + "  " + names(card.card.thaiName) + "  (" +
           names(card.card.englishName) + ")";
}

}  // namespace mirun::demo
