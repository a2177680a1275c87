#include "physics/Physics.h"

#include "base/Log.h"
#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"
#include "physics/ScenegraphPhysicsContext.h"

#include <LinearMath/btScalar.h>

#include <memory>

namespace talven {

namespace {
PhysicsConfig g_config;
bool g_loaded = false;
std::unique_ptr<ScenegraphPhysicsContext> g_context;

void readVector(XMLConfigFile& file, const std::string& key, float out[3]) {
    const char* text = file.getString(key.c_str());
    if (!text) return;
    const char* p = text;
    for (int i = 0; i < 3; ++i) p = readDecimal(p, &out[i]);
}
} // namespace

bool loadPhysicsConfig() {
    XMLConfigFile file("physics.xml", "PhysicsConfigFile", false);
    if (!file.isLoaded()) {
        logWrite("Physics config file not found: physics.xml\n");
        return false;
    }
    // Keys are read under the file's own root element, so files whose root is named "physics" and
    // files whose root is "PhysicsConfigFile" both resolve.
    const std::string root = file.root() ? file.root().name() : "physics";
    auto key = [&](const char* suffix) { return root + suffix; };
    PhysicsConfig config;
    float value = 0.0f;
    int number = 0;
    if (file.getFloat(key(".default_skin_width").c_str(), &value) && value > 0.0f) config.skinWidth = value;
    readVector(file, key(".gravity"), config.gravity);
    readVector(file, key(".world_bounds.min"), config.boundsMin);
    readVector(file, key(".world_bounds.max"), config.boundsMax);
    config.vrdEnabled = isTrueText(file.getString(key(".visual_remote_debugger#enable").c_str()));
    if (config.vrdEnabled) {
        if (const char* host = file.getString(key(".visual_remote_debugger#hostname").c_str())) config.vrdHost = host;
        if (file.getInt(key(".visual_remote_debugger#portnumber").c_str(), &number) && number != 0)
            config.vrdPort = number;
    }
    config.multithreading = isTrueText(file.getString(key(".multithreading#enable").c_str()));
    if (file.getInt(key(".multithreading#threads").c_str(), &number)) config.threadCount = number;
    if (file.getFloat(key(".simulation.timestep").c_str(), &value) && value > 0.0f) config.timestep = value;
    if (file.getInt(key(".simulation.maxiter").c_str(), &number) && number != 0) config.maxIter = number;
    config.memoryStats = isTrueText(file.getString(key(".memory_stats#enable").c_str()));
    g_config = config;
    g_loaded = true;
    // Bullet reports its version as major * 100 + minor (324 for 3.24).
    const int version = btGetVersion();
    const int minor = version % 100;
    logWrite("Physics\n");
    logWrite("  Driver: Bullet Physics\n");
    logWrite("  Version: " + std::to_string(version / 100) + "." + (minor < 10 ? "0" : "") + std::to_string(minor) +
             "\n");
    return true;
}

const PhysicsConfig& physicsConfig() { return g_config; }

void releasePhysics() { g_loaded = false; }

ScenegraphPhysicsContext* getPhysicsContext() {
    if (!g_context) g_context = std::make_unique<ScenegraphPhysicsContext>(g_config);
    return g_context.get();
}

bool hasPhysicsContext() { return g_context != nullptr; }

void destroyPhysicsContext() { g_context.reset(); }

} // namespace talven
