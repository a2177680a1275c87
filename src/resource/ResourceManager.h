#pragma once
// Shared, reference-counted resources known by file name: one object per name, created by the
// loader registered for its type, loaded and activated in two steps, reloadable in place.

#include "base/Entity.h"
#include "base/RefCounted.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talven {

enum ResourceType : int { RESOURCE_TEXTURE = 0, RESOURCE_SAMPLE = 1, RESOURCE_SAMPLE_SPAT = 2,
                          RESOURCE_SCRIPT = 3, RESOURCE_TYPE_COUNT = 4 };
// Names as the console shows and accepts them.
const char* resourceTypeName(int typeId);

class Resource : public Entity, public RefCounted {
public:
    bool isScriptDeletable() const override { return false; }

public:
    class CustomResourceReloader {
    public:
        virtual void reload(Resource& resource) = 0;
        virtual ~CustomResourceReloader() = default;
    };

    Resource(const std::string& name, int typeId, bool registerEntity);
    const char* getClassName() const override { return "Entity"; }

    virtual bool load() = 0;
    virtual bool activate() = 0;
    virtual void deactivate() = 0;
    virtual void unload() = 0;

    bool isLoaded() const { return loaded_; }
    bool isActive() const { return active_; }
    int typeId() const { return typeId_; }
    void setReloader(std::unique_ptr<CustomResourceReloader> reloader) { reloader_ = std::move(reloader); }
    CustomResourceReloader* reloader() const { return reloader_.get(); }

protected:
    bool loaded_ = false;
    bool active_ = false;

private:
    int typeId_;
    std::unique_ptr<CustomResourceReloader> reloader_;
};

// For resources the engine generated itself: there is no file to reload them from.
class EmptyResourceReloader final : public Resource::CustomResourceReloader {
public:
    void reload(Resource&) override {}
};

class ResourceLoader {
public:
    explicit ResourceLoader(int typeId) : typeId_(typeId) {}
    virtual ~ResourceLoader() = default;
    virtual Resource* create(const std::string& name) = 0;
    int typeId() const { return typeId_; }

private:
    int typeId_;
};

template <class T, int TypeId>
class GenericResourceLoader final : public ResourceLoader {
public:
    GenericResourceLoader() : ResourceLoader(TypeId) {}
    Resource* create(const std::string& name) override { return new T(name); }
};

class ResourceManager {
public:
    static ResourceManager& instance();

    // Adds one reference on success. Logs and returns null on failure.
    Resource* getResource(const std::string& name, int typeId, bool reportError);
    void releaseResource(Resource* resource);
    // The registered resource of that name, without loading or adding a reference.
    Resource* find(const std::string& name) const {
        auto it = resources_.find(name);
        return it == resources_.end() ? nullptr : it->second;
    }
    void addResource(Resource* resource);
    bool reloadResource(const std::string& name);
    void registerLoader(std::unique_ptr<ResourceLoader> loader);
    // Keeps a resource referenced until shutdown (start-up and sourced scripts).
    void keep(Resource* resource) { keptScripts_.push_back(resource); }
    std::vector<Resource*> snapshotResources() const;
    // Releases kept resources and loaders; called at shutdown.
    void shutdown();

    // Console command bodies; words[0] is the command name.
    void reloadCommand(const std::vector<std::string>& words, std::string& output);
    void reloadAllCommand(const std::vector<std::string>& words, std::string& output);
    void listResourcesCommand(std::string& output) const;

private:
    std::map<std::string, Resource*> resources_;
    std::map<int, std::unique_ptr<ResourceLoader>> loaders_;
    std::vector<Resource*> keptScripts_;
};

// The console's listEntities output: every registered entity in id order.
void listEntitiesCommand(std::string& output);

} // namespace talven
