/*
 * Finds and loads the camera I/O shared library at most once per process, and falls back to an
 * object that opens nothing when no candidate works. CameraIo keeps the loaded module in a
 * function-local static, so the first call from any thread does the loading and later calls reuse
 * it; PreloadCameraIo only makes that first call early. Load tries the file beside the executable,
 * then the build-time path, and takes the first library that has the entry point.
 */
#include "capture/face/camera/CameraIo.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/log/LogSession.h"

namespace mirun::facesdk {
namespace {

constexpr const char* kModuleFile = "libmirun_camera_io.so";

// Stands in when the module cannot be loaded: nothing opens, no picture is read.
class Missing final : public CameraIoModule {
    class Closed final : public VideoSource {
    public:
        bool IsOpened() const override { return false; }
        bool Read(cv::Mat&) override { return false; }
        bool Set(int, double) override { return false; }
        double Get(int) const override { return 0; }
    };

public:
    std::unique_ptr<VideoSource> Open(const std::string&, int) override {
        return std::make_unique<Closed>();
    }
    cv::Mat ReadImage(const std::string&, int) override { return {}; }
};

CameraIoModule* Load() {
    // Candidates are tried in this order, so a library beside the executable wins over the one at
    // the build-time path.
    std::vector<std::filesystem::path> candidates{ExecutableFile().parent_path() / kModuleFile};
    candidates.emplace_back(MIRUN_CAMERA_IO_MODULE);
    std::string errors;
    for (const auto& candidate : candidates) {
        // Kept loaded until the process ends: the sources it makes live as long.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            errors += std::string(" ") + ::dlerror();
            continue;
        }
        using Entry = CameraIoModule* (*)();
        // A library that loads but lacks the entry point is not closed; the next candidate is
        // tried.
        if (auto entry = reinterpret_cast<Entry>(::dlsym(handle, "MirunCameraIoModule"))) {
            return entry();
        }
        errors.append(" ").append(candidate.string()).append(": no entry point");
    }
    // Each failed candidate has added its own reason to errors, so one log line lists all of them.
    MainLog().Error("Camera I/O module not loaded :" + errors);
    // A static fallback, so the returned pointer stays valid for the life of the process, like the
    // loaded module.
    static Missing missing;
    return &missing;
}

}  // namespace

CameraIoModule& CameraIo() {
    // Function-local static initialisation runs once even when threads race on the first call, so
    // the module is loaded only once.
    static CameraIoModule* const module = Load();
    return *module;
}

void PreloadCameraIo() {
    CameraIo();
}

}  // namespace mirun::facesdk
