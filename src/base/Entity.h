#pragma once
// Every object a script can name is an Entity: a process-unique id (from 1, never reused; 0 names
// nothing), a free-text name, class bits used instead of run-time type tests, and listeners told
// of its deletion. Registered entities are reachable by id through the EntityRegistry.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace talven {

class Entity;

// Class membership bits; each constructor of a derivation chain adds its own.
enum EntityClassBits : uint32_t {
    kNodeBit = 0x2,
    kScenegraphNodeBit = 0x10,
    kRawTransformGroupBit = 0x20,
    kTransformGroupBit = 0x40,
    kLODTransformGroupBit = 0x80,
    kTerrainTransformGroupBit = 0x100,
    kFoliageTransformGroupBit = 0x200,
    kTerrainDetailTransformGroupBit = 0x400,
    kShapeBit = 0x800,
    kTerrainPatchShapeBit = 0x1000,
    kLightSourceBit = 0x2000,
    kAudioSourceBit = 0x4000,
    kCameraBit = 0x8000,
    kCharacterSetBit = 0x10000,
    kClipBit = 0x20000,
    kGeometryBit = 0x40000,
    kSplineGeometryBit = 0x80000,
    kParticleSystemBit = 0x100000,
};

class ActionListener {
public:
    virtual ~ActionListener() = default;
    virtual void actionPerformed(Entity* source, int event, int a, int b) = 0;
};

// Event kinds are small integers handed out at start-up from one counter starting at 0.
int allocateActionEventKind();
// The event every delete listener receives.
int entityDeletedEvent();

class Entity {
public:
    Entity(std::string name, bool registerEntity);
    virtual ~Entity();

    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    // Destroys an entity through its virtual destructor, marking it dying first, so that scripts run
    // by delete listeners during the destruction (its own, or its children's while it destroys its
    // subtree) can no longer reach it by id. Does nothing for null or for an entity whose
    // destruction is already under way further down the stack. Owners of script-visible entities
    // destroy them this way; a plain delete marks the entity dying only once the Entity part is
    // reached, after the derived destructors have run.
    static void destroy(Entity* entity);

    virtual const char* getClassName() const { return "Entity"; }
    virtual std::string getName() const { return name_; }
    // Shared, reference-counted objects (resources, materials, geometry) are destroyed by their last
    // holder, never by a script's delete.
    virtual bool isScriptDeletable() const { return true; }

    int32_t getId() const { return id_; }
    uint32_t getTypeFlags() const { return typeFlags_; }
    bool isRegistered() const { return registered_; }
    // Its destruction has started; id lookups no longer hand it out.
    bool isDying() const { return dying_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Listeners are not owned: whoever added one destroys it.
    void addDeleteListener(ActionListener* listener) { deleteListeners_.push_back(listener); }
    void removeDeleteListener(ActionListener* listener);

protected:
    void addTypeFlags(uint32_t bits) { typeFlags_ |= bits; }
    // For destructors that run script-visible work (destroying children) when the entity was deleted
    // without destroy(), as owners holding it by value or unique_ptr do.
    void beginDestruction() { dying_ = true; }

private:
    friend class EntityRegistry;
    bool registered_ = false;
    std::string name_;
    int32_t id_;
    uint32_t typeFlags_ = 0;
    std::vector<ActionListener*> deleteListeners_;
    bool notifyingDelete_ = false;  // the destructor is calling the delete listeners
    bool dying_ = false;
};

class EntityRegistry {
public:
    static EntityRegistry& instance();

    // The live entity with this id: null when none is registered under it or when it is dying.
    Entity* find(int32_t id) const;
    // Also a dying entity: only to tell "already being destroyed" from "unknown".
    Entity* findIncludingDying(int32_t id) const;
    void insert(Entity* entity);
    void erase(Entity* entity);
    // Every registered live entity whose class bits intersect mask, in ascending id order.
    std::vector<Entity*> collect(uint32_t mask) const;
    const std::map<int32_t, Entity*>& entities() const { return entities_; }

private:
    std::map<int32_t, Entity*> entities_;
};

} // namespace talven
