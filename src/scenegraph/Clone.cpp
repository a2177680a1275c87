#include "scenegraph/Clone.h"

#include "base/Log.h"
#include "scenegraph/AudioSource.h"
#include "scenegraph/Camera.h"
#include "scenegraph/CharacterSet.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"

#include <map>
#include <set>

namespace talven {

namespace {

// Both maps are keyed by the source object; only lookups depend on them, never the result.
struct CloneState {
    std::map<Node*, TransformGroup*> cloneMap;
    std::map<Shape*, Shape*> shapeMap;
};

void copyNodeAttributes(TransformGroup& source, TransformGroup& copy) {
    copy.setTransform(source.getScale(), source.getRotation(), source.getTranslation());
    copy.nodeFlags = source.nodeFlags;
    copy.physicsObject = source.physicsObject ? source.physicsObject->clone(copy) : nullptr;
    copy.visibility = source.visibility;
    copy.enabled = source.enabled;
    copy.cullOverride = source.cullOverride;
    // The map copies every value, strings included, so the copy's attributes are its own.
    copy.userAttributes = source.userAttributes;
    // A copy starts visible to every camera mask, whatever the source was limited to.
    copy.objectMask = 0xFFFFFFFFu;
}

LightSource* copyLight(const LightSource& source) {
    LightDescription description;
    description.type = source.lightType;
    description.range = source.range;
    auto* light = new LightSource(source.name(), description);
    for (int i = 0; i < 3; ++i) {
        light->diffuseColor[i] = source.diffuseColor[i];
        light->specularColor[i] = source.specularColor[i];
    }
    light->dropOff = source.dropOff;
    light->coneAngle = source.coneAngle;
    light->cosOuterCone = source.cosOuterCone;
    light->cosInnerCone = source.cosInnerCone;
    light->depthMapBias = source.depthMapBias;
    light->depthMapResolution = source.depthMapResolution;
    light->shadowFarDistance = source.shadowFarDistance;
    light->shadowTextureOffset = source.shadowTextureOffset;
    light->shadowExtrusionDistance = source.shadowExtrusionDistance;
    light->decayRate = source.decayRate;
    light->lightFlags = source.lightFlags;
    light->setRange(source.range);
    return light;
}

// The copy plays on its own: a new Sample of the same name loading the same sound, so deleting
// either node's sample (scripts can) leaves the other one sounding. The decoded data stays shared
// through the resource manager.
AudioSource* copyAudioSource(AudioSource& source) { return new AudioSource(source, source.name()); }

TransformGroup* makeCopy(Node& node, CloneState& state) {
    const uint32_t bits = node.getTypeFlags();
    if (bits & kCameraBit) {
        const auto& camera = static_cast<const Camera&>(node);
        return new Camera(camera.name(), camera.fov, camera.nearClip, camera.farClip);
    }
    if (bits & kShapeBit) {
        auto& shape = static_cast<Shape&>(node);
        Shape* copy = Shape::instantiate(shape, shape.name());
        state.shapeMap[&shape] = copy;
        return copy;
    }
    if (bits & kLightSourceBit) return copyLight(static_cast<const LightSource&>(node));
    if (bits & kAudioSourceBit) return copyAudioSource(static_cast<AudioSource&>(node));
    if (bits & kLODTransformGroupBit) {
        const auto& lod = static_cast<const LODTransformGroup&>(node);
        return new LODTransformGroup(lod.name(), std::vector<float>(lod.lodDistances(), lod.lodDistances() + 8));
    }
    // Terrain, foliage and detail groups among them: their copies are plain groups.
    if (bits & kTransformGroupBit) return new TransformGroup(node.name());
    return nullptr;
}

TransformGroup* copySubtree(Node& node, CloneState& state) {
    if (state.cloneMap.count(&node)) return nullptr;
    TransformGroup* copy = makeCopy(node, state);
    if (!copy) return nullptr;
    copyNodeAttributes(static_cast<TransformGroup&>(node), *copy);
    state.cloneMap[&node] = copy;
    for (Node* child : node.children()) {
        if (!(child->getTypeFlags() & kTransformGroupBit)) continue;
        if (TransformGroup* childCopy = copySubtree(*child, state)) {
            copy->addChild(childCopy);
        } else {
            logWrite("Error: clone, node " + child->name() + " under " + node.name() + " could not be copied\n");
        }
    }
    return copy;
}

std::vector<Node*> mappedBones(const Shape& source, const CloneState& state) {
    std::vector<Node*> mapped;
    for (Node* bone : source.skinBindNodes()) {
        auto it = state.cloneMap.find(bone);
        if (it != state.cloneMap.end()) mapped.push_back(it->second);
    }
    return mapped;
}

void rebindSkins(CloneState& state) {
    // Copying a skeleton below adds to the maps; the shapes to rebind are those copied so far.
    const std::map<Shape*, Shape*> shapes = state.shapeMap;
    for (const auto& [source, copy] : shapes) {
        const std::vector<Node*>& bones = source->skinBindNodes();
        if (!(source->renderFlags() & SHAPE_SKINNED) || bones.empty()) continue;
        std::vector<Node*> mapped = mappedBones(*source, state);
        Node* firstBone = bones.front();
        if (mapped.empty() && firstBone->getParent()) {
            // Only the skin was copied: give it a skeleton of its own beside the source's.
            if (TransformGroup* skeleton = copySubtree(*firstBone, state)) {
                firstBone->getParent()->addChild(skeleton);
                mapped = mappedBones(*source, state);
            }
        }
        if (mapped.size() == bones.size()) {
            copy->bindSkin(mapped.data(), int(mapped.size()));
        } else {
            copy->setRenderFlags(copy->renderFlags() & ~uint32_t(SHAPE_SKINNED));
            if (copy->renderObject) copy->renderObject->refresh();
            logWrite("Skinned shape cloning failed. Not all transforms have been cloned: " + source->name() + "\n");
        }
    }
}

void copyCharacterSets(const CloneState& state) {
    // Each source set is copied once, however many of its nodes were copied.
    std::set<CharacterSet*> done;
    for (const auto& [sourceNode, copy] : state.cloneMap) {
        if (!(sourceNode->getTypeFlags() & kTransformGroupBit)) continue;
        CharacterSet* set = static_cast<TransformGroup*>(sourceNode)->characterSet();
        if (!set || !done.insert(set).second) continue;
        std::vector<Node*> mapped;
        for (TransformGroup* bound : set->boundNodes()) {
            auto it = bound ? state.cloneMap.find(bound) : state.cloneMap.end();
            if (it == state.cloneMap.end()) break;
            mapped.push_back(it->second);
        }
        if (mapped.size() != set->boundNodes().size()) {
            logWrite("CharacterSet cloning failed. Not all transforms have been cloned: " + set->name() + "\n");
            continue;
        }
        auto* newSet = new CharacterSet(set->name(), set->source);
        newSet->bind(mapped.data(), int(mapped.size()));
        if (newSet->getRefCount() == 0) delete newSet;
    }
}

} // namespace

TransformGroup* cloneTree(Node& node) {
    if (!(node.getTypeFlags() & kTransformGroupBit)) return nullptr;
    CloneState state;
    TransformGroup* root = copySubtree(node, state);
    if (!root) return nullptr;
    rebindSkins(state);
    copyCharacterSets(state);
    return root;
}

} // namespace talven
