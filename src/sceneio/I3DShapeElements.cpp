// Prototype elements: meshes, curves and precipitation under Shapes, particle systems under
// Dynamics. Prototypes live for the load; scene elements instantiate them.

#include "base/Log.h"
#include "render/Material.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"
#include "sceneio/I3DLoadState.h"
#include "sceneio/I3DValues.h"
#include "sceneio/SceneElementBuilders.h"

#include <algorithm>
#include <cstring>

namespace talven::i3d {

namespace {

// Prototype names are first come, first served; a later prototype of the same name is dropped.
void addPrototype(LoadState& s, const std::string& name, Shape* shape) {
    if (!s.shapePrototypes.emplace(name, shape).second) Entity::destroy(shape);
}

// A prototype shape on a new geometry (held by the shape alone afterwards).
Shape* makePrototype(const std::string& name, Geometry* geometry) {
    geometry->addRef();
    auto* shape = new Shape(name, geometry);
    geometry->release();
    return shape;
}

// Tangents (and binormals) serve normal maps.
uint32_t vertexRequirements(const Material& material) {
    return material.description().normalMap ? uint32_t(MESH_NEEDS_TANGENTS | MESH_NEEDS_BINORMALS) : 0u;
}

// Counts and indices from the file checked against what it holds: weights for every vertex and
// triangles naming existing vertices only.
void checkMesh(const std::string& name, MeshData& mesh) {
    if (mesh.isSkinned() && mesh.skinWeights.size() != mesh.positions.size()) {
        logWrite("Error: Mesh " + name + " has skin weights for " + std::to_string(mesh.skinWeights.size()) +
                 " of its " + std::to_string(mesh.positions.size()) + " vertices\n");
        // Vertices without weights follow bone 0.
        mesh.skinWeights.resize(mesh.positions.size(), {1.0f, 0.0f, 0.0f, 0.0f});
        mesh.boneIndices.resize(mesh.positions.size(), 0u);
    }
    const size_t vertexCount = mesh.positions.size();
    auto invalid = [vertexCount](const MeshTriangle& t) {
        return t.vertex[0] >= vertexCount || t.vertex[1] >= vertexCount || t.vertex[2] >= vertexCount;
    };
    auto end = std::remove_if(mesh.triangles.begin(), mesh.triangles.end(), invalid);
    const size_t dropped = size_t(mesh.triangles.end() - end);
    if (dropped > 0) {
        logWrite("Error: Mesh " + name + ": " + std::to_string(dropped) + " triangles name vertices beyond its " +
                 std::to_string(vertexCount) + "; they are left out\n");
        mesh.triangles.erase(end, mesh.triangles.end());
    }
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

} // namespace

// --- IndexedFaceSet ---

void startIndexedFaceSet(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    s.inMesh = name != nullptr;
    s.mesh = MeshData();
    s.shaderList.clear();
    if (name) s.meshName = name;
}

void startVertex(LoadState& s, const char** attributes) {
    const char* c = findAttribute(attributes, "c");
    if (!s.inMesh || !c) return;
    float p[3] = {0, 0, 0};
    readFloatList(c, p, 3);
    s.mesh.positions.emplace_back(p[0], p[1], p[2]);
}

void startFaces(LoadState& s, const char** attributes) {
    if (const char* list = findAttribute(attributes, "shaderlist"); s.inMesh && list) s.shaderList = list;
}

void startFace(LoadState& s, const char** attributes) {
    if (!s.inMesh) return;
    // One pass over the attributes: this is the element a big mesh consists of.
    const char *vi = nullptr, *t0 = nullptr, *t1 = nullptr, *c = nullptr, *n = nullptr, *ci = nullptr;
    for (const char** a = attributes; a[0]; a += 2) {
        const char* name = a[0];
        if (name[0] == 'v' && name[1] == 'i' && !name[2]) vi = a[1];
        else if (name[0] == 't' && name[1] == '0' && !name[2]) t0 = a[1];
        else if (name[0] == 't' && name[1] == '1' && !name[2]) t1 = a[1];
        else if (name[0] == 'c' && !name[1]) c = a[1];
        else if (name[0] == 'c' && name[1] == 'i' && !name[2]) ci = a[1];
        else if (name[0] == 'n' && !name[1]) n = a[1];
    }
    if (!vi || !ci) return;
    uint32_t index[4];
    const int k = readUnsignedList(vi, index, 4);
    if (k < 3) return;
    // The pool is addressed with 32 bits; a file that fills it is cut off rather than wrapped.
    if (s.mesh.attributes.size() > 0xFFFFFF00u) return;

    float uv[2][9], colors[12], normals[12];
    uint8_t flags = 0;
    if (readFloatList(t0, uv[0], 9) == 2 * k) flags |= MeshTriangle::HAS_TEXCOORDS0;
    if (readFloatList(t1, uv[1], 9) == 2 * k) flags |= MeshTriangle::HAS_TEXCOORDS1;
    if (readFloatList(c, colors, 12) == 3 * k) flags |= MeshTriangle::HAS_COLORS;
    if (readFloatList(n, normals, 12) == 3 * k) flags |= MeshTriangle::HAS_NORMALS;
    const uint32_t material = readUnsigned(ci, 0);

    // A polygon becomes a fan: (0, i + 1, i + 2).
    std::vector<float>& pool = s.mesh.attributes;
    for (int i = 0; i + 2 < k; ++i) {
        const int corners[3] = {0, i + 1, i + 2};
        MeshTriangle t;
        for (int j = 0; j < 3; ++j) t.vertex[j] = index[corners[j]];
        t.materialIndex = material;
        t.flags = flags;
        t.attributes = uint32_t(pool.size());
        for (int set = 0; set < 2; ++set)
            if (flags & (set == 0 ? MeshTriangle::HAS_TEXCOORDS0 : MeshTriangle::HAS_TEXCOORDS1))
                for (int corner : corners) pool.insert(pool.end(), {uv[set][corner * 2], uv[set][corner * 2 + 1]});
        if (flags & MeshTriangle::HAS_COLORS)
            for (int corner : corners) pool.insert(pool.end(), colors + corner * 3, colors + corner * 3 + 3);
        if (flags & MeshTriangle::HAS_NORMALS)
            for (int corner : corners) pool.insert(pool.end(), normals + corner * 3, normals + corner * 3 + 3);
        s.mesh.triangles.push_back(t);
    }
}

void startSkinWeight(LoadState& s, const char** attributes) {
    const char* w = findAttribute(attributes, "w");
    const char* bi = findAttribute(attributes, "bi");
    if (!s.inMesh || !w || !bi) return;  // skipped: the following vertices shift
    std::array<float, 4> weights = {0, 0, 0, 0};
    readFloatList(w, weights.data(), 4);
    const float sum = weights[0] + weights[1] + weights[2] + weights[3];
    if (sum > 0.0f)
        for (float& weight : weights) weight /= sum;
    uint32_t bones[4] = {0, 0, 0, 0};
    readUnsignedList(bi, bones, 4);
    uint32_t packed = 0;
    for (int k = 0; k < 4; ++k) packed |= (bones[k] & 0xFFu) << (8 * k);
    s.mesh.skinWeights.push_back(weights);
    s.mesh.boneIndices.push_back(packed);
}

void endIndexedFaceSet(LoadState& s) {
    if (!s.inMesh) return;
    s.inMesh = false;
    const std::string name = s.meshName;
    MeshData mesh = std::move(s.mesh);
    s.mesh = MeshData();
    checkMesh(name, mesh);

    // The shader list's materials; a missing one keeps its place, so the others keep their indices.
    std::vector<Material*> listed;
    uint32_t requirements = 0;
    for (const std::string& materialName : splitAt(s.shaderList, ',')) {
        Material* material = s.findMaterial(materialName.c_str());
        if (!material) logWrite("Warning: Shader " + materialName + " not found.\n");
        else requirements |= vertexRequirements(*material);
        listed.push_back(material);
    }

    const bool subdivision = name.compare(0, 5, "subd_") == 0;
    auto* controlMesh =
        new IndexedFaceSetGeometry(name, std::move(mesh), subdivision ? 0u : requirements, s.device);
    controlMesh->addRef();
    Geometry* geometry = controlMesh;
    if (subdivision)
        if (Geometry* surface = buildSubdivisionSurface(name, *controlMesh)) geometry = surface;
    Shape* shape = makePrototype(name, geometry);

    // Batch i is drawn with material i. Each run of triangles gets the material its own index names,
    // so runs in any order (0, 1, 0 or 1, 0) and unused or missing list entries draw right.
    bool reported = false;
    for (const MeshBatchLayout& layout : controlMesh->layouts()) {
        Material* material = layout.materialIndex < listed.size() ? listed[layout.materialIndex] : nullptr;
        if (material) {
            material->addRef();
        } else {
            if (layout.materialIndex >= listed.size() && !reported) {
                logWrite("Warning: Mesh " + name + " uses material " + std::to_string(layout.materialIndex) +
                         " of its shader list of " + std::to_string(listed.size()) + "; drawn with the default material\n");
                reported = true;
            }
            material = s.defaultMaterial();
        }
        shape->addMaterial(material);
    }
    controlMesh->release();
    addPrototype(s, name, shape);
}

// --- NurbsCurve ---

void startNurbsCurve(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* form = findAttribute(attributes, "form");
    s.inCurve = name && form;
    if (!s.inCurve) return;
    s.curve = CurveRecord();
    s.curve.name = name;
    s.curve.open = std::strcmp(form, "open") == 0;
}

void startCurvePoint(LoadState& s, const char** attributes) {
    const char* c = findAttribute(attributes, "c");
    if (!s.inCurve || !c) return;
    float p[3] = {0, 0, 0};
    scanFloats(c, p, 3);
    s.curve.controlPoints.emplace_back(p[0], p[1], p[2]);
}

void endNurbsCurve(LoadState& s) {
    if (!s.inCurve) return;
    s.inCurve = false;
    if (s.curve.controlPoints.size() < 2) return;
    Shape* shape = nullptr;
    if (Geometry* geometry = buildCurve(s.curve, s.device)) {
        shape = makePrototype(s.curve.name, geometry);
        shape->addMaterial(s.defaultMaterial());
    }
    addPrototype(s, s.curve.name, shape);
}

// --- Precipitation ---

void startPrecipitation(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* dropMaterialName = findAttribute(attributes, "dropMaterial");
    if (!name || !dropMaterialName) return;
    PrecipitationRecord p;
    p.name = name;
    p.dropMaterialName = dropMaterialName;
    auto f = [attributes](const char* attribute, float fallback) { return floatAttribute(attributes, attribute, fallback); };
    auto i = [attributes](const char* attribute, int fallback) { return intAttribute(attributes, attribute, fallback); };
    p.maxNumDrops = i("maxNumDrops", p.maxNumDrops);
    p.boundsWidth = f("boundsWidth", p.boundsWidth);
    p.boundsHeight = f("boundsHeight", p.boundsHeight);
    p.dropWidth = f("dropWidth", p.dropWidth);
    p.dropHeight = f("dropHeight", p.dropHeight);
    p.dropAtlasSize = i("dropAtlasSize", p.dropAtlasSize);
    p.dropMinVelocity = f("dropMinVelocity", p.dropMinVelocity);
    p.dropMaxVelocity = f("dropMaxVelocity", p.dropMaxVelocity);
    p.dropMinMass = f("dropMinMass", p.dropMinMass);
    p.dropMaxMass = f("dropMaxMass", p.dropMaxMass);
    float wind[3] = {0, 0, 0};
    scanFloats(findAttribute(attributes, "windVelocity"), wind, 3);
    p.windVelocity = Vector3(wind[0], wind[1], wind[2]);
    p.rotateWithCameraVelocity = trueOnly(findAttribute(attributes, "rotateWithCameraVelocity"));
    p.useVelocityAlignedBillboards = falseOnly(findAttribute(attributes, "useVelocityAlignedBillboards"), true);

    Material* drop = s.findMaterial(dropMaterialName);
    if (!drop) logWrite("Warning: material " + p.dropMaterialName + " not found.\n");
    Material* splash = nullptr;
    if (const char* splashName = findAttribute(attributes, "splashMaterial")) {
        p.splashMaterialName = splashName;
        splash = s.findMaterial(splashName);
        p.generateSplashes = splash && trueOnly(findAttribute(attributes, "generateSplashes"));
        if (p.generateSplashes) {
            p.splashWidth = f("splashWidth", p.splashWidth);
            p.splashHeight = f("splashHeight", p.splashHeight);
            p.splashAtlasSize = i("splashAtlasSize", p.splashAtlasSize);
        } else {
            splash = nullptr;
        }
    }
    if (p.dropMinVelocity > p.dropMaxVelocity) {
        logWrite("Error: dropMinVelocity is bigger than dropMaxVelocity\n");
        p.dropMinVelocity = p.dropMaxVelocity;
    }
    if (p.dropMinMass > p.dropMaxMass) {
        logWrite("Error: dropMinMass is bigger than dropMaxMass\n");
        p.dropMinMass = p.dropMaxMass;
    }

    Shape* shape = nullptr;
    if (Geometry* geometry = buildPrecipitation(p)) {
        shape = makePrototype(p.name, geometry);
        for (Material* material : {drop, splash}) {
            if (!material) continue;
            material->addRef();
            shape->addMaterial(material);
        }
        shape->cullOverride = true;
    }
    addPrototype(s, p.name, shape);
}

// --- ParticleSystem ---

void startParticleSystem(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* emitter = findAttribute(attributes, "emitterShape");
    const char* material = findAttribute(attributes, "material");
    s.inParticleSystem = name && emitter && material;
    if (!s.inParticleSystem) return;
    ParticleSystemRecord& p = s.particleSystem;
    p = ParticleSystemRecord();
    p.name = name;
    p.emitterShape = emitter;
    p.material = material;
    auto f = [attributes](const char* attribute, float fallback) { return floatAttribute(attributes, attribute, fallback); };
    p.rate = f("rate", p.rate);
    p.lifespan = f("lifespan", p.lifespan);
    p.lifespanInfinite = trueOnly(findAttribute(attributes, "lifespanInfinite"));
    if (const char* maxCount = findAttribute(attributes, "maxCount")) {
        // A count the reader cannot take ("-1") would otherwise leave the default in silence.
        if (*maxCount < '0' || *maxCount > '9') {
            logWrite("Error: particle system " + p.name + " not created: maxCount " + maxCount + " is no count\n");
            s.inParticleSystem = false;
            return;
        }
        p.maxCount = readUnsigned(maxCount, p.maxCount);
    }
    p.speed = f("speed", p.speed);
    p.normalSpeed = f("normalSpeed", p.normalSpeed);
    p.tangentSpeed = f("tangentSpeed", p.tangentSpeed);
    p.spriteScaleX = f("spriteScaleX", p.spriteScaleX);
    p.spriteScaleY = f("spriteScaleY", p.spriteScaleY);
    p.spriteScaleXGain = f("spriteScaleXGain", p.spriteScaleXGain);
    p.spriteScaleYGain = f("spriteScaleYGain", p.spriteScaleYGain);
    p.depthSort = trueOnly(findAttribute(attributes, "depthSort"));
    p.blendFactor = f("blendFactor", p.blendFactor);
    p.blendInFactor = f("blendInFactor", p.blendInFactor);
    p.blendOutFactor = f("blendOutFactor", p.blendOutFactor);
}

namespace {
// Gravity and Air: exactly three values count; several elements add up.
void addForce(const char* value, Vector3& sum) {
    float v[4];
    if (readFloatList(value, v, 4) == 3) sum = sum + Vector3(v[0], v[1], v[2]);
}
} // namespace

void startGravity(LoadState& s, const char** attributes) {
    if (s.inParticleSystem) addForce(findAttribute(attributes, "force"), s.particleSystem.gravity);
}

void startAir(LoadState& s, const char** attributes) {
    if (s.inParticleSystem) addForce(findAttribute(attributes, "velocity"), s.particleSystem.air);
}

void endParticleSystem(LoadState& s) {
    if (!s.inParticleSystem) return;
    s.inParticleSystem = false;
    const ParticleSystemRecord& p = s.particleSystem;
    Material* material = s.findMaterial(p.material.c_str());
    if (!material) {
        logWrite("Error: Material not found (" + p.material + ")\n");
        return;
    }
    auto emitter = s.shapePrototypes.find(p.emitterShape);
    if (emitter == s.shapePrototypes.end()) {
        logWrite("Error: Shape not found (" + p.emitterShape + ")\n");
        return;
    }
    if (s.dynamicPrototypes.count(p.name)) return;  // the first definition of a name counts
    LoadState::DynamicPrototype prototype;
    prototype.record = p;
    Geometry* emitterGeometry = emitter->second ? emitter->second->geometry() : nullptr;
    if (Geometry* geometry = buildParticleSystem(p, emitterGeometry)) {
        prototype.shape = makePrototype(p.name + "_Prototype", geometry);
        material->addRef();
        prototype.shape->addMaterial(material);
    }
    s.dynamicPrototypes.emplace(p.name, std::move(prototype));
}

} // namespace talven::i3d
