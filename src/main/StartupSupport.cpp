#include "main/StartupSupport.h"

#include "base/Md5.h"
#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"

#include <cstdio>
#include <cstring>

namespace talven {

namespace {
struct GpuClassRow {
    const char* key;
    const char* displayName;
    GpuCoefficients coefficients;
};
constexpr GpuClassRow kGpuClasses[] = {
    {"low", "Low", {0.75f, 0.0f, 0.75f}},
    {"medium", "Medium", {1.0f, 1.0f, 1.0f}},
    {"high", "High", {1.5f, 1.0f, 1.5f}},
    {"very high", "Very High", {2.0f, 2.0f, 2.0f}},
};
} // namespace

int gpuClassFromName(const char* name) {
    for (int i = 0; i < 4; ++i)
        if (equalsIgnoreCase(name, kGpuClasses[i].key)) return i;
    return GPU_MEDIUM;
}

const char* gpuClassDisplayName(int gpuClass) {
    return (gpuClass >= 0 && gpuClass < 4) ? kGpuClasses[gpuClass].displayName : "Medium";
}

bool gpuClassCoefficients(int gpuClass, GpuCoefficients* out) {
    if (gpuClass < 0 || gpuClass >= 4) return false;
    *out = kGpuClasses[gpuClass].coefficients;
    return true;
}

int detectGpuClass(Properties& reference, const std::string& rendererName) {
    const std::string renderer = toLower(rendererName);
    char vendorPath[128];
    char key[192];
    for (int v = 0;; ++v) {
        std::snprintf(vendorPath, sizeof vendorPath, "performanceReference.gpus.vendor(%d)", v);
        std::snprintf(key, sizeof key, "%s#name", vendorPath);
        if (!reference.getString(key)) return -1;
        for (int g = 0;; ++g) {
            char gpuPath[160];
            std::snprintf(gpuPath, sizeof gpuPath, "%s.gpu(%d)", vendorPath, g);
            std::snprintf(key, sizeof key, "%s#id", gpuPath);
            const char* id = reference.getString(key);
            std::snprintf(key, sizeof key, "%s#profile", gpuPath);
            const char* profile = reference.getString(key);
            if (!id || !profile) break;
            if (renderer.find(toLower(id)) != std::string::npos) return gpuClassFromName(profile);
        }
    }
}

std::string deriveArchiveKey(const std::string& keyOption) {
    const auto digest = md5Digest(keyOption);
    std::string key(16, '0');
    for (int i = 0; i < 16; ++i) {
        const unsigned b = digest[static_cast<size_t>(i)];
        if (b > 0x7A) key[static_cast<size_t>(i)] = static_cast<char>(0x7A - i);
        else if (b < 0x30) key[static_cast<size_t>(i)] = static_cast<char>(0x30 + i);
        else key[static_cast<size_t>(i)] = static_cast<char>(b);
    }
    return key;
}

const char* findCommandLineOption(int argc, const char* const* argv, const char* option) {
    for (int i = 0; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return argv[i + 1];
    return nullptr;
}

} // namespace talven
