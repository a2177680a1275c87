#include "resource/ResourceManager.h"

#include "base/Log.h"
#include "base/StringUtil.h"

namespace talven {

namespace {
constexpr const char* kTypeNames[RESOURCE_TYPE_COUNT] = {"Texture", "Samplechunk", "SamplechunkSpat", "Script"};
}

const char* resourceTypeName(int typeId) {
    return (typeId >= 0 && typeId < RESOURCE_TYPE_COUNT) ? kTypeNames[typeId] : "Unknown";
}

Resource::Resource(const std::string& name, int typeId, bool registerEntity)
    : Entity(name, registerEntity), typeId_(typeId) {}

ResourceManager& ResourceManager::instance() {
    static ResourceManager manager;
    return manager;
}

Resource* ResourceManager::getResource(const std::string& name, int typeId, bool reportError) {
    Resource* result = nullptr;
    auto it = resources_.find(name);
    if (it != resources_.end()) {
        Resource* resource = it->second;
        if (resource->typeId() != typeId) {
            logWrite("Error: Can't load resource: " + name + " with same name but different type\n");
        } else {
            bool ok = true;
            if (resource->isLoaded() && !resource->isActive()) {
                ok = resource->activate();
            } else if (!resource->isLoaded() && !resource->isActive()) {
                ok = resource->load();
                if (ok && !resource->isActive()) ok = resource->activate();
            }
            if (ok) result = resource;
        }
    } else {
        auto loader = loaders_.find(typeId);
        if (loader == loaders_.end()) {
            logWrite("No loader found to load resource: " + name + "\n");
            return nullptr;
        }
        Resource* resource = loader->second->create(name);
        if (resource && resource->load() && resource->activate()) {
            resources_[name] = resource;
            result = resource;
        } else {
            delete resource;
        }
    }
    if (!result) {
        if (reportError) logWrite("Error: Can't load resource: " + name + "\n");
        return nullptr;
    }
    result->addRef();
    return result;
}

void ResourceManager::releaseResource(Resource* resource) {
    if (!resource) return;
    if (resource->getRefCount() == 1) {
        resource->deactivate();
        if (!resource->isActive()) {
            auto it = resources_.find(resource->name());
            if (it != resources_.end() && it->second == resource) resources_.erase(it);
        }
    }
    resource->release();
}

void ResourceManager::addResource(Resource* resource) {
    if (resource) resources_.emplace(resource->name(), resource);
}

bool ResourceManager::reloadResource(const std::string& name) {
    auto it = resources_.find(name);
    if (it == resources_.end()) return false;
    Resource* resource = it->second;
    if (resource->reloader()) {
        resource->reloader()->reload(*resource);
        return true;
    }
    resource->deactivate();
    resource->unload();
    if (resource->load()) resource->activate();
    return true;
}

void ResourceManager::registerLoader(std::unique_ptr<ResourceLoader> loader) {
    const int type = loader->typeId();
    loaders_[type] = std::move(loader);
}

std::vector<Resource*> ResourceManager::snapshotResources() const {
    std::vector<Resource*> result;
    result.reserve(resources_.size());
    for (const auto& [name, resource] : resources_) result.push_back(resource);
    return result;
}

void ResourceManager::shutdown() {
    std::vector<Resource*> kept;
    kept.swap(keptScripts_);
    for (Resource* resource : kept) releaseResource(resource);
    loaders_.clear();
}

void ResourceManager::reloadCommand(const std::vector<std::string>& words, std::string& output) {
    if (words.size() != 2) {
        output += "Reloads resource with given name";
        return;
    }
    if (reloadResource(words[1]))
        output += words[1] + " reloaded";
    else
        output += words[1] + " not found. Execute listResources for a list of all used resources.";
}

void ResourceManager::reloadAllCommand(const std::vector<std::string>& words, std::string& output) {
    if (words.size() != 2) {
        output += "Reload all resources with given type";
        return;
    }
    int type = -1;
    for (int i = 0; i < RESOURCE_TYPE_COUNT; ++i)
        if (equalsIgnoreCase(std::string_view(words[1]), std::string_view(kTypeNames[i]))) type = i;
    if (type < 0) {
        output += "Resource type " + words[1] +
                  " not found. Execute listResources for a list of all known resource types.\n";
        return;
    }
    for (Resource* resource : snapshotResources()) {
        if (resource->typeId() != type) continue;
        reloadResource(resource->name());
        output += resource->name() + " reloaded\n";
    }
}

void ResourceManager::listResourcesCommand(std::string& output) const {
    output += "Resource List\n";
    for (int type = 0; type < RESOURCE_TYPE_COUNT; ++type) {
        output += std::string("\n") + kTypeNames[type] + " List\n\n";
        for (const auto& [name, resource] : resources_) {
            if (resource->typeId() != type) continue;
            output += name + " (";
            if (resource->isLoaded()) output += "loaded, ";
            if (resource->isActive()) output += "active, ";
            output += " " + std::to_string(resource->getRefCount()) + " refs)\n";
        }
    }
}

void listEntitiesCommand(std::string& output) {
    output += "Registered Entity List\n\n";
    for (const auto& [id, entity] : EntityRegistry::instance().entities())
        output += entity->getName() + " (class=" + entity->getClassName() + ")\n";
}

} // namespace talven
