#include "base/Entity.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace talven;

namespace {

class FlaggedEntity final : public Entity {
public:
    FlaggedEntity(const char* name, uint32_t bits, bool registerEntity) : Entity(name, registerEntity) {
        addTypeFlags(bits);
    }
};

struct Call {
    Entity* source;
    int event;
    int a;
    int b;
    bool stillRegistered;  // the registry still held the entity under its id during the call
    bool reachable;        // ... and handed it out to an ordinary lookup
    int listener;
};

// Records each call into a journal shared by several listeners.
class RecordingListener : public ActionListener {
public:
    RecordingListener(int tag, std::vector<Call>& journal) : tag_(tag), journal_(journal) {}
    void actionPerformed(Entity* source, int event, int a, int b) override {
        const EntityRegistry& registry = EntityRegistry::instance();
        journal_.push_back({source, event, a, b, registry.findIncludingDying(source->getId()) == source,
                            registry.find(source->getId()) == source, tag_});
        if (onCall) onCall(source);
    }
    std::function<void(Entity*)> onCall;

private:
    int tag_;
    std::vector<Call>& journal_;
};

TEST(Entity, IdsComeFromOneCounterAndAreNeverReused) {
    auto first = std::make_unique<Entity>("first", true);
    auto hidden = std::make_unique<Entity>("hidden", false);
    auto third = std::make_unique<FlaggedEntity>("third", kShapeBit, true);
    EXPECT_GE(first->getId(), 1);
    // Unregistered entities take ids too.
    EXPECT_EQ(hidden->getId(), first->getId() + 1);
    EXPECT_EQ(third->getId(), hidden->getId() + 1);

    const int32_t lastId = third->getId();
    third.reset();
    first.reset();
    auto next = std::make_unique<Entity>("next", true);
    EXPECT_EQ(next->getId(), lastId + 1);
    EXPECT_EQ(EntityRegistry::instance().find(lastId), nullptr);
}

TEST(EntityRegistry, FindsRegisteredEntitiesOnly) {
    auto shown = std::make_unique<Entity>("shown", true);
    auto hidden = std::make_unique<Entity>("hidden", false);
    EXPECT_TRUE(shown->isRegistered());
    EXPECT_FALSE(hidden->isRegistered());
    EXPECT_EQ(EntityRegistry::instance().find(shown->getId()), shown.get());
    EXPECT_EQ(EntityRegistry::instance().find(hidden->getId()), nullptr);
    EXPECT_EQ(EntityRegistry::instance().find(0), nullptr);

    const int32_t id = shown->getId();
    shown.reset();
    EXPECT_EQ(EntityRegistry::instance().find(id), nullptr);
}

TEST(EntityRegistry, CollectMatchesAnyBitInIdOrder) {
    const uint32_t mask = kShapeBit | kCameraBit;
    ASSERT_TRUE(EntityRegistry::instance().collect(mask).empty());

    // Inserted out of id order: collect must still answer by ascending id.
    FlaggedEntity shape("shape", kNodeBit | kShapeBit, false);
    FlaggedEntity plain("plain", 0, false);
    FlaggedEntity light("light", kNodeBit | kLightSourceBit, false);
    FlaggedEntity camera("camera", kNodeBit | kCameraBit, false);
    EntityRegistry& registry = EntityRegistry::instance();
    registry.insert(&camera);
    registry.insert(&light);
    registry.insert(&plain);
    registry.insert(&shape);
    FlaggedEntity hidden("hidden", kShapeBit, false);

    EXPECT_EQ(registry.collect(mask), (std::vector<Entity*>{&shape, &camera}));
    EXPECT_EQ(registry.collect(kNodeBit), (std::vector<Entity*>{&shape, &light, &camera}));
    EXPECT_EQ(registry.collect(kLightSourceBit), std::vector<Entity*>{&light});
    EXPECT_TRUE(registry.collect(kParticleSystemBit).empty());
    EXPECT_TRUE(registry.collect(0).empty());

    registry.erase(&camera);
    EXPECT_FALSE(camera.isRegistered());
    EXPECT_EQ(registry.collect(mask), std::vector<Entity*>{&shape});
}

TEST(Entity, DeleteListenersAreToldOnceBeforeTheIdLeaves) {
    std::vector<Call> journal;
    RecordingListener first(1, journal), second(2, journal), removed(3, journal);
    auto entity = std::make_unique<Entity>("doomed", true);
    Entity* raw = entity.get();
    const int32_t id = entity->getId();
    entity->addDeleteListener(&first);
    entity->addDeleteListener(&removed);
    entity->addDeleteListener(&second);
    entity->removeDeleteListener(&removed);
    EXPECT_TRUE(journal.empty());

    entity.reset();
    ASSERT_EQ(journal.size(), 2u);
    for (size_t i = 0; i < journal.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(journal[i].source, raw);
        EXPECT_EQ(journal[i].event, entityDeletedEvent());
        EXPECT_EQ(journal[i].a, 0);
        EXPECT_EQ(journal[i].b, 0);
        EXPECT_TRUE(journal[i].stillRegistered);
        EXPECT_FALSE(journal[i].reachable);  // dying: out of reach of scripts and id lookups
    }
    EXPECT_EQ(journal[0].listener, 1);
    EXPECT_EQ(journal[1].listener, 2);
    EXPECT_EQ(EntityRegistry::instance().find(id), nullptr);
    EXPECT_NE(allocateActionEventKind(), entityDeletedEvent());
}

TEST(Entity, ListenersMayRemoveListenersWhileBeingTold) {
    std::vector<Call> journal;
    RecordingListener selfRemoving(1, journal), remover(2, journal), last(4, journal);
    auto victim = std::make_unique<RecordingListener>(3, journal);
    auto entity = std::make_unique<Entity>("doomed", false);
    entity->addDeleteListener(&selfRemoving);
    entity->addDeleteListener(&remover);
    entity->addDeleteListener(victim.get());
    entity->addDeleteListener(&last);
    selfRemoving.onCall = [&](Entity* source) { source->removeDeleteListener(&selfRemoving); };
    // A listener that drops and destroys a later one: the destroyed listener must not be called.
    remover.onCall = [&](Entity* source) {
        source->removeDeleteListener(victim.get());
        victim.reset();
    };

    entity.reset();
    std::vector<int> told;
    for (const Call& call : journal) told.push_back(call.listener);
    EXPECT_EQ(told, (std::vector<int>{1, 2, 4}));
}

TEST(Entity, DestroyMarksTheEntityDyingForEveryoneItTellsAndRunsOnlyOnce) {
    // What a script can reach while delete listeners run: a second destroy of the dying entity, a
    // collect of its class, a lookup of its id.
    std::vector<Call> journal;
    RecordingListener listener(1, journal);
    auto* camera = new FlaggedEntity("camera", kNodeBit | kCameraBit, true);
    auto* other = new FlaggedEntity("other", kNodeBit | kCameraBit, true);
    std::vector<Entity*> collectedWhileDying;
    listener.onCall = [&](Entity* source) {
        EXPECT_TRUE(source->isDying());
        collectedWhileDying = EntityRegistry::instance().collect(kCameraBit);
        Entity::destroy(source);  // already under way: nothing happens
    };
    camera->addDeleteListener(&listener);
    EXPECT_FALSE(camera->isDying());

    Entity::destroy(camera);
    EXPECT_EQ(journal.size(), 1u);
    EXPECT_EQ(collectedWhileDying, std::vector<Entity*>{other});
    Entity::destroy(nullptr);
    Entity::destroy(other);
    EXPECT_TRUE(EntityRegistry::instance().collect(kCameraBit).empty());
}

} // namespace
