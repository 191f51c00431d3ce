// The template store and its best-match search.
#include <algorithm>
#include <charconv>

#include "ApplicationSupport/text/TrimControls.h"
#include "capture/face/KavixFaceRecognition.h"

namespace mirun {
namespace {

constexpr std::size_t kMaximumHits = 500;

struct Hit {
    std::string hn;
    std::string score;  // "0.0000": text order is numeric order for 0 to 1
};

std::string ScoreText(float similarity) {
    char buffer[32];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, similarity, std::chars_format::fixed, 4);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.0000");
}

// One value of a comma text: quoted, with inner quotes doubled, when it holds a blank, a comma
// or a double quote.
std::string CommaTextValue(const std::string& value) {
    if (value.find_first_of(" ,\"") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (const char c : value) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

}  // namespace

std::atomic<bool> PatientTemplateMemoryReady{false};
std::vector<TFaceTemplateRecord> PatientFaceTemplates;
std::mutex PatientFaceTemplatesLock;

std::string MatchFaceTemplateList(const FSDK_FaceTemplate& probe, std::int32_t n, float threshold) {
    std::vector<Hit> hits;
    {
        std::lock_guard lock(PatientFaceTemplatesLock);
        FaceSDKApi& api = FaceEngineApi();
        for (const TFaceTemplateRecord& record : PatientFaceTemplates) {
            if (hits.size() >= kMaximumHits) {
                break;
            }
            float similarity = 0;
            if (api.MatchFaces(probe, record.Template, &similarity) == kFaceSdkOk &&
                similarity >= threshold) {
                hits.push_back({record.hn, ScoreText(similarity)});
            }
        }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.score > b.score; });
    hits.resize(std::min(hits.size(), static_cast<std::size_t>(std::max(n, 0))));

    std::string text;
    for (const Hit& hit : hits) {
        if (!text.empty()) {
            text += ',';
        }
        text += CommaTextValue(hit.hn);
    }
    return TrimControls(text);
}

void ResetPatientTemplateMemory() {
    if (PatientTemplateMemoryReady.load()) {
        return;
    }
    if (!FaceSDKReady.load()) {
        StartFaceEngine();
    }
    {
        std::lock_guard lock(PatientFaceTemplatesLock);
        PatientFaceTemplates.clear();
    }
    PatientTemplateMemoryReady.store(true);
}

}  // namespace mirun
