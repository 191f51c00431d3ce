#include "ApplicationSupport/text/ShownText.h"

#include "ApplicationSupport/text/FirstCharacters.h"

namespace mirun {

std::string BoundShownText(std::string_view text, std::size_t characters, std::size_t lines) {
    std::string head = FirstCharacters(text, characters);
    std::size_t cut = head.size();
    std::size_t lineEnds = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        // Read from the text, whose head this is: the LF of a CR LF may lie just past the head.
        if (text[i] != '\n' && text[i] != '\r') {
            continue;
        }
        const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        const std::size_t breakEnd = crlf ? i + 2 : i + 1;
        if (++lineEnds == lines && breakEnd < text.size()) {
            cut = i;
            break;
        }
        i = breakEnd - 1;
    }
    if (cut == text.size()) {
        return head;
    }
    head.resize(cut);
    head += kShownTextCut;
    return head;
}

}  // namespace mirun
