#include "base/Entity.h"

#include <algorithm>

namespace talven {

namespace {
int32_t g_nextEntityId = 1;
int g_nextEventKind = 0;
}

int allocateActionEventKind() { return g_nextEventKind++; }

int entityDeletedEvent() {
    static const int kind = allocateActionEventKind();
    return kind;
}

Entity::Entity(std::string name, bool registerEntity) : name_(std::move(name)), id_(g_nextEntityId++) {
    if (registerEntity) EntityRegistry::instance().insert(this);
}

void Entity::destroy(Entity* entity) {
    if (!entity || entity->dying_) return;
    entity->dying_ = true;
    delete entity;
}

Entity::~Entity() {
    dying_ = true;
    // Walk the live list: a listener may remove itself or another one (and destroy it) while being
    // told. Removal during this walk only blanks the slot, so the indexes stay valid and a removed
    // listener is never called.
    notifyingDelete_ = true;
    for (size_t i = 0; i < deleteListeners_.size(); ++i)
        if (ActionListener* listener = deleteListeners_[i])
            listener->actionPerformed(this, entityDeletedEvent(), 0, 0);
    if (registered_) EntityRegistry::instance().erase(this);
}

void Entity::removeDeleteListener(ActionListener* listener) {
    auto it = std::find(deleteListeners_.begin(), deleteListeners_.end(), listener);
    if (it == deleteListeners_.end()) return;
    if (notifyingDelete_)
        *it = nullptr;
    else
        deleteListeners_.erase(it);
}

EntityRegistry& EntityRegistry::instance() {
    static EntityRegistry registry;
    return registry;
}

Entity* EntityRegistry::find(int32_t id) const {
    Entity* entity = findIncludingDying(id);
    return entity && !entity->isDying() ? entity : nullptr;
}

Entity* EntityRegistry::findIncludingDying(int32_t id) const {
    auto it = entities_.find(id);
    return it == entities_.end() ? nullptr : it->second;
}

void EntityRegistry::insert(Entity* entity) {
    entities_[entity->getId()] = entity;
    entity->registered_ = true;
}

void EntityRegistry::erase(Entity* entity) {
    entities_.erase(entity->getId());
    entity->registered_ = false;
}

std::vector<Entity*> EntityRegistry::collect(uint32_t mask) const {
    std::vector<Entity*> result;
    for (const auto& [id, entity] : entities_)
        if ((entity->getTypeFlags() & mask) && !entity->isDying()) result.push_back(entity);
    return result;
}

} // namespace talven
