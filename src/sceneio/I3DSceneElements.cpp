// Scene elements: the node hierarchy, terrain with its layers, animation character sets and user
// attributes.

#include "base/Log.h"
#include "base/StringUtil.h"
#include "file/File.h"
#include "scenegraph/Camera.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Node.h"
#include "scenegraph/Shape.h"
#include "sceneio/I3DLoadState.h"
#include "sceneio/I3DLoader.h"
#include "sceneio/I3DValues.h"
#include "sceneio/SceneElementBuilders.h"
#include "vegetation/TerrainDetailTransformGroup.h"

#include <algorithm>
#include <cstring>

namespace talven::i3d {

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

Vector3 degreesToRadians(const float degrees[3]) {
    return {float(degrees[0] * kDegreesToRadians), float(degrees[1] * kDegreesToRadians),
            float(degrees[2] * kDegreesToRadians)};
}

// Translation, rotation, scale, visibility and the stored flags every node element takes.
void applyNodeAttributes(LoadState& s, TransformGroup& node, const char** attributes) {
    float translation[3] = {0, 0, 0}, rotation[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
    scanFloats(findAttribute(attributes, "translation"), translation, 3);
    scanFloats(findAttribute(attributes, "rotation"), rotation, 3);
    scanFloats(findAttribute(attributes, "scale"), scale, 3);
    node.setTransform(Vector3(scale[0], scale[1], scale[2]), degreesToRadians(rotation),
                      Vector3(translation[0], translation[1], translation[2]));
    node.visibility = falseOnly(findAttribute(attributes, "visibility"), true);
    if (falseOnly(findAttribute(attributes, "oc"), false)) node.nodeFlags |= RawTransformGroup::NODE_OCCLUDER;
    if (const char* id = findAttribute(attributes, "userAttrId")) s.nodesByUserAttrId.emplace(readInt(id, 0), &node);
    node.objectMask = readMask(findAttribute(attributes, "objectMask"), 0xFFFFFFFFu);
}

void applyPhysicsAttributes(TransformGroup& node, const char** attributes, bool lodGroup, bool jointAttributes) {
    const PhysicsRecord record = readPhysics(attributes, lodGroup, jointAttributes);
    if (record.hasObject() || record.joint) applyPhysics(node, record);
}

// Whether a new node may be made at the current depth; deeper elements are reported once.
bool depthAllows(LoadState& s) {
    if (s.parents.size() <= size_t(kMaxSceneNodeDepth)) return true;
    if (!s.depthReported) {
        logWrite("Error: Scenefile " + s.path + " nests nodes deeper than " + std::to_string(kMaxSceneNodeDepth) +
                 " levels; the deeper ones are left out\n");
        s.depthReported = true;
    }
    return false;
}

// Links a new node under the current parent and makes it the parent of what follows; null (no node)
// keeps the current parent.
void enterNode(LoadState& s, TransformGroup* node, const char* name) {
    Node* parent = s.currentParent();
    if (node && parent) {
        parent->addChild(node);
        s.nodesByName.emplace(name, node);
    } else if (node) {
        Entity::destroy(node);  // no Scene to hold it (cannot happen through the dispatch)
        node = nullptr;
    }
    s.parents.push_back(node ? node : parent);
}

} // namespace

PhysicsRecord readPhysics(const char** attributes, bool lodGroup, bool jointAttributes) {
    auto a = [attributes](const char* name) { return findAttribute(attributes, name); };
    auto optional = [attributes](const char* name, bool& present, float& value) {
        optionalFloatAttribute(attributes, name, present, value);
    };
    PhysicsRecord p;
    p.isStatic = trueOnly(a("static"));
    p.isDynamic = !p.isStatic && falseOnly(a("dynamic"), false);
    p.isKinematic = !p.isStatic && !p.isDynamic && falseOnly(a("kinematic"), false);
    p.compound = falseOnly(a("compound"), false) || lodGroup;
    p.compoundChild = !p.compound && trueOnly(a("compoundChild"));
    if (p.hasObject()) {
        p.collision = falseOnly(a("collision"), true);
        p.trigger = falseOnly(a("trigger"), false);
        if (const char* mask = a("collisionMask")) {
            p.hasCollisionMask = true;
            p.collisionMask = readInt(mask, 0);
        }
        optional("restitution", p.hasRestitution, p.restitution);
        optional("staticFriction", p.hasStaticFriction, p.staticFriction);
        optional("dynamicFriction", p.hasDynamicFriction, p.dynamicFriction);
        optional("skinWidth", p.hasSkinWidth, p.skinWidth);
        optional("density", p.hasDensity, p.density);
    }
    if (jointAttributes && a("joint") && falseOnly(a("joint"), false)) {
        p.joint = true;
        p.projection = falseOnly(a("projection"), false);
        p.projDistance = readFloat(a("projDistance"), 0.0f);
        p.projAngle = readFloat(a("projAngle"), 0.0f);
        p.xAxisDrive = falseOnly(a("xAxisDrive"), false);
        p.yAxisDrive = falseOnly(a("yAxisDrive"), false);
        p.zAxisDrive = falseOnly(a("zAxisDrive"), false);
        p.drivePos = falseOnly(a("drivePos"), false);
        optional("driveForceLimit", p.hasDriveForceLimit, p.driveForceLimit);
        optional("driveSpring", p.hasDriveSpring, p.driveSpring);
        optional("driveDamping", p.hasDriveDamping, p.driveDamping);
        static const char* const kAxes[3] = {"X", "Y", "Z"};
        for (int axis = 0; axis < 3; ++axis) {
            optional((std::string("rotMin") + kAxes[axis]).c_str(), p.rotMinLimited[axis], p.rotMin[axis]);
            optional((std::string("rotMax") + kAxes[axis]).c_str(), p.rotMaxLimited[axis], p.rotMax[axis]);
            optional((std::string("transMin") + kAxes[axis]).c_str(), p.transMinLimited[axis], p.transMin[axis]);
            optional((std::string("transMax") + kAxes[axis]).c_str(), p.transMaxLimited[axis], p.transMax[axis]);
        }
        p.breakableJoint = trueOnly(a("breakableJoint"));
        optional("jointBreakForce", p.hasJointBreakForce, p.jointBreakForce);
        optional("jointBreakTorque", p.hasJointBreakTorque, p.jointBreakTorque);
    }
    return p;
}

// --- Scene ---

void startScene(LoadState& s, const char**) {
    // A second Scene adds to the first one's root.
    if (!s.root) s.root = new TransformGroup(s.sceneName);
    s.parents.assign(1, s.root);
}

void endScene(LoadState& s) {
    for (const LoadState::SkinBinding& binding : s.pendingSkinBindings) {
        std::vector<Node*> bones;
        for (const std::string& name : binding.boneNames) {
            auto it = s.nodesByName.find(name);
            if (it == s.nodesByName.end()) {
                bones.clear();
                break;
            }
            bones.push_back(it->second);
        }
        // Bone indices of the mesh must name bind nodes that exist.
        Geometry* geometry = binding.shape->geometry();
        const auto* mesh = geometry && geometry->kind() == Geometry::KIND_INDEXED_FACE_SET
                               ? static_cast<const IndexedFaceSetGeometry*>(geometry)
                               : nullptr;
        if (!bones.empty() && mesh && mesh->usedBoneCount() > int(bones.size())) {
            logWrite("Error: Shape " + binding.shape->name() + " uses " + std::to_string(mesh->usedBoneCount()) +
                     " bones but skinBindNodes names " + std::to_string(bones.size()) + "; it stays unbound\n");
            bones.clear();
        }
        binding.shape->bindSkin(bones.data(), int(bones.size()));
    }
    s.pendingSkinBindings.clear();
}

void endNode(LoadState& s) {
    if (s.parents.size() > 1) s.parents.pop_back();
}

void startTransformGroup(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    TransformGroup* node = nullptr;
    bool lodGroup = false;
    if (name && depthAllows(s)) {
        if (const char* lod = findAttribute(attributes, "lodDistance")) {
            float distances[8];
            const int count = readFloatList(lod, distances, 8);
            node = new LODTransformGroup(name, std::vector<float>(distances, distances + count));
            lodGroup = true;
        } else {
            node = new TransformGroup(name);
        }
        applyNodeAttributes(s, *node, attributes);
        applyPhysicsAttributes(*node, attributes, lodGroup, true);
    }
    enterNode(s, node, name);
}

void startShape(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* ref = findAttribute(attributes, "ref");
    TransformGroup* node = nullptr;
    if (name && ref && depthAllows(s)) {
        auto prototype = s.shapePrototypes.find(ref);
        Shape* shape = nullptr;
        if (prototype == s.shapePrototypes.end()) {
            logWrite(std::string("Warning: Shape ") + name + " not found. Replaced with transform group.\n");
            node = new TransformGroup(name);
        } else if (!prototype->second) {
            node = new TransformGroup(name);  // a prototype whose geometry could not be built
        } else {
            node = shape = Shape::instantiate(*prototype->second, name);
        }
        applyNodeAttributes(s, *node, attributes);
        applyPhysicsAttributes(*node, attributes, false, false);
        if (shape) {
            if (const char* clip = findAttribute(attributes, "clipDistance")) {
                const float distance = readFloat(clip, shape->clipDistance);
                shape->clipDistance = distance > 0.0f ? distance : 0.0f;
            }
            uint32_t flags = 0;
            if (trueOnly(findAttribute(attributes, "castsShadows"))) flags |= SHAPE_CASTS_SHADOWS;
            if (trueOnly(findAttribute(attributes, "receiveShadows"))) flags |= SHAPE_RECEIVES_SHADOWS;
            if (trueOnly(findAttribute(attributes, "nonRenderable"))) flags |= SHAPE_NON_RENDERABLE;
            if (flags) shape->addRenderFlags(flags);
            if (const char* bones = findAttribute(attributes, "skinBindNodes")) {
                LoadState::SkinBinding binding{shape, {}};
                for (const char* p = bones; *p;) {
                    const char* end = std::strchr(p, ' ');
                    if (!end) end = p + std::strlen(p);
                    if (end > p) binding.boneNames.emplace_back(p, end);
                    p = *end ? end + 1 : end;
                }
                s.pendingSkinBindings.push_back(std::move(binding));
            }
        }
    }
    enterNode(s, node, name);
}

void startCamera(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* fov = findAttribute(attributes, "fov");
    const char* nearClip = findAttribute(attributes, "nearClip");
    const char* farClip = findAttribute(attributes, "farClip");
    TransformGroup* node = nullptr;
    if (name && fov && nearClip && farClip && depthAllows(s)) {
        node = new Camera(name, readFloat(fov, 0.0f), readFloat(nearClip, 0.0f), readFloat(farClip, 0.0f));
        applyNodeAttributes(s, *node, attributes);
    }
    enterNode(s, node, name);
}

void startLight(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    TransformGroup* node = nullptr;
    if (name && depthAllows(s)) {
        auto a = [attributes](const char* attribute) { return findAttribute(attributes, attribute); };
        LightDescription d;
        d.type = LIGHT_AMBIENT;
        const char* type = a("type");
        if (equalsIgnoreCase(type, "point")) d.type = LIGHT_POINT;
        else if (equalsIgnoreCase(type, "directional")) d.type = LIGHT_DIRECTIONAL;
        else if (equalsIgnoreCase(type, "spot")) d.type = LIGHT_SPOT;
        scanFloats(a("diffuseColor"), d.diffuse, 3);
        scanFloats(a("specularColor"), d.specular, 3);
        d.emitDiffuse = a("emitDiffuse") ? trueOnly(a("emitDiffuse")) : true;
        d.emitSpecular = a("emitSpecular") ? trueOnly(a("emitSpecular")) : true;
        d.castShadowMap = trueOnly(a("castShadowMap"));
        // The file's defaults, which differ from a light made in code.
        d.depthMapBias = 0.005f;
        d.depthMapResolution = 512;
        d.shadowFarDistance = 80.0f;
        d.shadowTextureOffset = 0.45f;
        d.shadowExtrusionDistance = 200.0f;
        if (d.castShadowMap) {
            d.depthMapBias = readFloat(a("depthMapBias"), d.depthMapBias);
            d.depthMapResolution = checkedResolution(readInt(a("depthMapResolution"), 512), 512, "depthMapResolution",
                                                     std::string("Light ") + name);
            d.shadowFarDistance = readFloat(a("shadowFarDistance"), d.shadowFarDistance);
            d.shadowTextureOffset = readFloat(a("shadowTextureOffset"), d.shadowTextureOffset);
            d.shadowExtrusionDistance = readFloat(a("shadowExtrusionDistance"), d.shadowExtrusionDistance);
        }
        d.range = readFloat(a("range"), 1.0f);
        d.decayRate = readInt(a("decayRate"), 2);
        d.coneAngle = 60.0f;
        d.dropOff = 4.0f;
        if (d.type == LIGHT_SPOT) {
            d.coneAngle = readFloat(a("coneAngle"), d.coneAngle);
            d.dropOff = readFloat(a("dropOff"), d.dropOff);
        }
        node = new LightSource(name, d);
        applyNodeAttributes(s, *node, attributes);
    }
    enterNode(s, node, name);
}

void startDynamic(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* ref = findAttribute(attributes, "ref");
    TransformGroup* node = nullptr;
    if (name && ref && depthAllows(s)) {
        auto prototype = s.dynamicPrototypes.find(ref);
        if (prototype == s.dynamicPrototypes.end()) {
            logWrite(std::string("Warning: Dynamic ") + name + " not found.\n");
        } else if (prototype->second.shape) {
            node = instantiateParticleSystem(*prototype->second.shape, name);
            if (node) applyNodeAttributes(s, *node, attributes);
        }
    }
    enterNode(s, node, name);
}

void startAudioSource(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* file = findAttribute(attributes, "file");
    TransformGroup* node = nullptr;
    if (name && file && depthAllows(s)) {
        if (const std::string* path = s.filePath(file)) {
            AudioSourceRecord audio;
            audio.name = name;
            audio.file = file;
            audio.path = *path;
            audio.range = readFloat(findAttribute(attributes, "range"), audio.range);
            audio.innerRange = readFloat(findAttribute(attributes, "innerRange"), 0.33f * audio.range);
            audio.volume = readFloat(findAttribute(attributes, "volume"), audio.volume);
            audio.loops = readInt(findAttribute(attributes, "loops"), audio.loops);
            node = buildAudioSource(audio);
            if (node) applyNodeAttributes(s, *node, attributes);
        } else {
            logWrite(std::string("Warning: AudioSource ") + name + " " + file + " not found.\n");
        }
    }
    enterNode(s, node, name);
}

// --- TerrainTransformGroup ---

void startTerrain(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    s.terrain.reset();
    s.terrainPlaceholder = nullptr;
    TransformGroup* node = nullptr;
    if (name && depthAllows(s)) {
        auto a = [attributes](const char* attribute) { return findAttribute(attributes, attribute); };
        node = new TransformGroup(name);
        applyNodeAttributes(s, *node, attributes);
        auto terrain = std::make_unique<TerrainRecord>();
        terrain->name = name;
        terrain->physics = readPhysics(attributes, false, false);
        if (const std::string* path = s.filePath(a("heightMap"))) terrain->heightMapPath = *path;
        if (const std::string* path = s.filePath(a("globalLayerMap"))) terrain->globalLayerMapPath = *path;
        terrain->globalLayerWeight = readFloat(a("globalLayerWeight"), terrain->globalLayerWeight);
        terrain->patchSize = readInt(a("patchSize"), terrain->patchSize);
        terrain->maxLODDistance = readFloat(a("maxLODDistance"), terrain->maxLODDistance);
        terrain->heightScale = readFloat(a("heightScale"), terrain->heightScale);
        terrain->unitsPerPixel = readFloat(a("unitsPerPixel"), terrain->unitsPerPixel);
        terrain->lodBlendStart = readFloat(a("lodBlendStart"), terrain->lodBlendStart);
        terrain->lodBlendEnd = readFloat(a("lodBlendEnd"), terrain->lodBlendEnd);
        terrain->lodTextureSize = readInt(a("lodTextureSize"), terrain->lodTextureSize);
        s.terrain = std::move(terrain);
        s.terrainPlaceholder = node;
    }
    enterNode(s, node, name);
}

void endTerrain(LoadState& s) {
    std::unique_ptr<TerrainRecord> terrain = std::move(s.terrain);
    TransformGroup* placeholder = s.terrainPlaceholder;
    s.terrainPlaceholder = nullptr;
    if (terrain && placeholder) {
        if (TransformGroup* built = buildTerrain(*terrain, *placeholder)) {
            // The terrain takes the placeholder's place: parent, index among the siblings that
            // came before and after it, name and attribute lookups.
            if (Node* parent = placeholder->getParent()) {
                const std::vector<Node*>& siblings = parent->children();
                const int index = int(std::find(siblings.begin(), siblings.end(), placeholder) - siblings.begin());
                parent->addChild(built);
                parent->moveChild(built, index);
            }
            for (auto& [name, node] : s.nodesByName)
                if (node == placeholder) node = built;
            for (auto& [id, node] : s.nodesByUserAttrId)
                if (node == placeholder) node = built;
            std::replace(s.parents.begin(), s.parents.end(), static_cast<Node*>(placeholder), static_cast<Node*>(built));
            Entity::destroy(placeholder);
        }
    }
    endNode(s);
}

namespace {

// A vegetation layer's common attributes; false when its density map or material is unknown.
bool readVegetationLayer(LoadState& s, const char** attributes, VegetationLayerRecord& layer) {
    auto a = [attributes](const char* attribute) { return findAttribute(attributes, attribute); };
    const char* name = a("name");
    const std::string* densityMap = s.filePath(a("densityMap"));
    Material* material = s.findMaterial(a("material"));
    if (!s.terrain || !name || !densityMap || !material) return false;
    layer.name = name;
    layer.material = material;
    layer.densityMapPath = *densityMap;
    // A copy in the terrain load folder (by base name) takes precedence.
    const std::string copy = findDensityMapInLoadFolder(terrainLoadDirectory(), *densityMap);
    if (!copy.empty()) layer.densityMapPath = copy;
    layer.numDensityMapChannels = readInt(a("numDensityMapChannels"), layer.numDensityMapChannels);
    if (const char* shaderName = a("densityMapShaderName")) layer.densityMapShaderName = std::string(shaderName).substr(0, 255);
    layer.cellSize = float(readInt(a("cellSize"), 64)) * s.terrain->unitsPerPixel;
    layer.viewDistance = readFloat(a("viewDistance"), layer.viewDistance);
    layer.terrainOffset = readFloat(a("terrainOffset"), layer.terrainOffset);
    layer.objectMask = readMask(a("objectMask"), layer.objectMask);
    return true;
}

} // namespace

void startTerrainLayer(LoadState& s, const char** attributes) {
    auto a = [attributes](const char* attribute) { return findAttribute(attributes, attribute); };
    const std::string* detailMap = s.filePath(a("detailMap"));
    const std::string* weightMap = s.filePath(a("weightMap"));
    const char* unitSize = a("unitSize");
    if (!s.terrain || !detailMap || !weightMap || !unitSize) return;
    TerrainLayerRecord layer;
    layer.detailMapPath = *detailMap;
    layer.weightMapPath = *weightMap;
    layer.unitSize = readFloat(unitSize, 0.0f);
    const char* plane = a("plane");
    layer.plane = (plane && std::strcmp(plane, "xy") == 0) ? 0.5f : (plane && std::strcmp(plane, "zy") == 0) ? 1.0f : 0.0f;
    if (const char* color = a("distanceColor")) {
        float rgb[3] = {0, 0, 0};
        readFloatList(color, rgb, 3);
        layer.hasDistanceColor = true;
        for (int i = 0; i < 3; ++i) layer.distanceColor[i] = uint8_t(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f);
    }
    s.terrain->layers.push_back(std::move(layer));
}

void startFoliageLayer(LoadState& s, const char** attributes) {
    VegetationLayerRecord layer;
    if (!readVegetationLayer(s, attributes, layer)) return;
    auto a = [attributes](const char* attribute) { return findAttribute(attributes, attribute); };
    layer.atlasSize = readInt(a("atlasSize"), layer.atlasSize);
    layer.plantThreshold = readFloat(a("plantThreshold"), layer.plantThreshold);
    layer.numBlocksPerUnit = readFloat(a("numBlocksPerUnit"), layer.numBlocksPerUnit);
    layer.width = readFloat(a("width"), layer.width);
    layer.height = readFloat(a("height"), layer.height);
    layer.heightVariance = readFloat(a("heightVariance"), layer.heightVariance);
    layer.horizontalPositionVariance = readFloat(a("horizontalPositionVariance"), layer.horizontalPositionVariance);
    layer.growthNumStates = readInt(a("growthNumStates"), layer.growthNumStates);
    if (layer.growthNumStates == 1) {
        logWrite("Warning: growthNumStates 1 is equal to 0\n");
        layer.growthNumStates = 0;
    }
    layer.growthStateTime = readFloat(a("growthStateTime"), layer.growthStateTime);
    s.terrain->foliageLayers.push_back(std::move(layer));
}

void startDetailLayer(LoadState& s, const char** attributes) {
    VegetationLayerRecord layer;
    if (readVegetationLayer(s, attributes, layer)) s.terrain->detailLayers.push_back(std::move(layer));
}

// --- Animation ---

void startCharacterSet(LoadState& s, const char** attributes) {
    s.characterSet.reset();
    if (const char* name = findAttribute(attributes, "name")) {
        s.characterSet = std::make_unique<CharacterSetRecord>();
        s.characterSet->name = name;
    }
}

void endCharacterSet(LoadState& s) {
    std::unique_ptr<CharacterSetRecord> set = std::move(s.characterSet);
    if (!set) return;
    std::vector<Node*> nodes;
    for (const std::string& name : set->nodeNames) {
        auto it = s.nodesByName.find(name);
        if (it == s.nodesByName.end()) {
            logWrite("CharacterSet " + set->name + ": skipped transform group " + name + " not found\n");
            return;
        }
        nodes.push_back(it->second);
    }
    buildCharacterSet(*set, nodes);
}

void startClip(LoadState& s, const char** attributes) {
    s.clip.reset();
    const char* name = findAttribute(attributes, "name");
    const char* duration = findAttribute(attributes, "duration");
    if (!s.characterSet || !name || !duration) return;
    s.clip = std::make_unique<ClipRecord>();
    s.clip->name = name;
    s.clip->duration = readFloat(duration, 0.0f);
}

void endClip(LoadState& s) {
    std::unique_ptr<ClipRecord> clip = std::move(s.clip);
    if (clip && s.characterSet) s.characterSet->clips.push_back(std::move(*clip));
}

void startKeyframes(LoadState& s, const char** attributes) {
    const char* node = findAttribute(attributes, "node");
    s.inTrack = s.clip && node;
    s.track = TrackRecord();
    if (node) s.trackNode = node;
}

void startKeyframe(LoadState& s, const char** attributes) {
    const char* time = findAttribute(attributes, "time");
    if (!s.inTrack || !time) return;
    auto a = [attributes](const char* attribute) { return findAttribute(attributes, attribute); };
    KeyframeRecord key;
    key.time = readFloat(time, 0.0f);
    float v[3];
    if (const char* t = a("translation")) {
        v[0] = v[1] = v[2] = 0;
        readFloatList(t, v, 3);
        key.hasTranslation = true;
        key.translation = Vector3(v[0], v[1], v[2]);
    }
    if (const char* r = a("rotation")) {
        v[0] = v[1] = v[2] = 0;
        readFloatList(r, v, 3);
        key.hasRotation = true;
        key.rotation = degreesToRadians(v);
    }
    if (const char* sc = a("scale")) {
        v[0] = v[1] = v[2] = 1;
        readFloatList(sc, v, 3);
        key.hasScale = true;
        key.scale = Vector3(v[0], v[1], v[2]);
    }
    if (const char* visibility = a("visibility")) {
        key.hasVisibility = true;
        key.visibility = falseOnly(visibility, true);
    }
    auto linear = [&a](const char* attribute) {
        const char* mode = a(attribute);
        return mode && std::strcmp(mode, "linear") == 0;
    };
    key.linearTranslationIn = linear("iptin");
    key.linearTranslationOut = linear("iptout");
    key.linearRotationIn = linear("iprin");
    key.linearRotationOut = linear("iprout");
    key.linearScaleIn = linear("ipsin");
    key.linearScaleOut = linear("ipsout");
    s.track.keys.push_back(key);
}

void endKeyframes(LoadState& s) {
    if (!s.inTrack) return;
    s.inTrack = false;
    if (s.track.keys.empty() || !s.clip || !s.characterSet) return;
    std::vector<std::string>& names = s.characterSet->nodeNames;
    auto it = std::find(names.begin(), names.end(), s.trackNode);
    if (it == names.end()) it = names.insert(names.end(), s.trackNode);
    s.track.nodeIndex = int(it - names.begin());
    s.clip->tracks.push_back(std::move(s.track));
    s.track = TrackRecord();
}

// --- UserAttributes ---

void startUserAttribute(LoadState& s, const char** attributes) {
    s.attributeNode = nullptr;
    s.inUserAttribute = true;
    if (const char* id = findAttribute(attributes, "id")) {
        auto it = s.nodesByUserAttrId.find(readInt(id, 0));
        if (it != s.nodesByUserAttrId.end()) s.attributeNode = it->second;
    } else if (const char* name = findAttribute(attributes, "name")) {
        auto it = s.nodesByName.find(name);
        if (it != s.nodesByName.end()) s.attributeNode = it->second;
    }
}

void endUserAttribute(LoadState& s) {
    s.attributeNode = nullptr;
    s.inUserAttribute = false;
}

void startAttribute(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* type = findAttribute(attributes, "type");
    const char* value = findAttribute(attributes, "value");
    if (!s.inUserAttribute || !s.attributeNode || !name || !type || !value) return;
    UserAttributeValue attribute;
    if (std::strcmp(type, "boolean") == 0) {
        attribute.type = UserAttributeValue::Boolean;
        attribute.boolValue = std::strcmp(value, "true") == 0;
    } else if (std::strcmp(type, "integer") == 0) {
        attribute.type = UserAttributeValue::Integer;
        attribute.intValue = readInt(value, 0);
    } else if (std::strcmp(type, "float") == 0) {
        attribute.type = UserAttributeValue::Float;
        readFloatList(value, &attribute.floatValue, 1);
    } else if (std::strcmp(type, "scriptCallback") == 0) {
        attribute.type = UserAttributeValue::ScriptCallback;
        attribute.text = value;
        if (std::strcmp(name, "onCreate") == 0) s.onCreateCallbacks.push_back({s.attributeNode->getId(), value});
    } else {
        attribute.type = UserAttributeValue::String;
        attribute.text = value;
    }
    s.attributeNode->userAttributes[name] = std::move(attribute);
}

} // namespace talven::i3d
