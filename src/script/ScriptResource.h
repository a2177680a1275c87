#pragma once
// A script file as a shared resource: it runs once, when first requested; later requests return the
// same resource without running it again, and "reload" runs it again.

#include "resource/ResourceManager.h"

namespace talven {

class Script final : public Resource {
public:
    explicit Script(const std::string& name) : Resource(name, RESOURCE_SCRIPT, false) {}

    bool load() override;
    bool activate() override;
    void deactivate() override { active_ = false; }
    void unload() override { loaded_ = false; }
};

// Requests a script through the resource manager (which runs it the first time) and keeps the first
// reference for the life of the process. A script whose run is under way counts as sourced: one that
// sources itself, directly or through others, runs once. False when the file could not be loaded.
bool sourceScript(const std::string& name);

} // namespace talven
