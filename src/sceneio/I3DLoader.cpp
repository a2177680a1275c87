#include "sceneio/I3DLoader.h"

#include "base/Entity.h"
#include "base/Log.h"
#include "base/StringUtil.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/Node.h"
#include "scenegraph/Shape.h"
#include "sceneio/I3DLoadState.h"
#include "sceneio/I3DValues.h"
#include "sceneio/SceneElementBuilders.h"
#include "script/IScriptSystem.h"

#include <expat.h>

#include <chrono>
#include <cstring>
#include <iterator>

namespace talven {

namespace i3d {

// --- load state ---

LoadState::LoadState(std::string scenePath, IRenderDevice* renderDevice)
    : path(std::move(scenePath)), device(renderDevice) {
    const size_t slash = path.rfind('/');
    sceneDirectory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

LoadState::~LoadState() {
    // Prototypes and the load's own material references; instances hold their own.
    for (auto& [name, shape] : shapePrototypes) Entity::destroy(shape);
    for (auto& [name, prototype] : dynamicPrototypes) Entity::destroy(prototype.shape);
    for (auto& [name, material] : materials) MaterialManager::instance().releaseMaterial(material);
    if (inMaterial) releaseTextures(material);
    // A root still held here belongs to a failed load.
    Entity::destroy(root);
}

const std::string* LoadState::filePath(const char* name) const {
    if (!name) return nullptr;
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
}

Material* LoadState::findMaterial(const char* name) const {
    if (!name) return nullptr;
    auto it = materials.find(name);
    return it == materials.end() ? nullptr : it->second;
}

Material* LoadState::defaultMaterial() const {
    if (device) return MaterialManager::instance().getDefaultMaterial();
    MaterialDesc desc;
    desc.name = "defaultMaterial";
    return MaterialManager::instance().getMaterial(desc);
}

void LoadState::releaseTextures(MaterialDesc& desc) {
    ResourceManager& resources = ResourceManager::instance();
    for (Texture** slot : {&desc.baseMap, &desc.normalMap, &desc.glossMap, &desc.emissiveMap}) {
        if (*slot) resources.releaseResource(*slot);
        *slot = nullptr;
    }
    for (int i = 0; i < desc.customTextureCount; ++i) {
        if (desc.customTextures[i].texture) resources.releaseResource(desc.customTextures[i].texture);
        desc.customTextures[i].texture = nullptr;
    }
}

int checkedResolution(int value, int fallback, const char* what, const std::string& owner) {
    constexpr int kMaxResolution = 8192;
    if (value >= 1 && value <= kMaxResolution) return value;
    logWrite("Warning: " + owner + ": " + what + " " + std::to_string(value) + " is not within 1-" +
             std::to_string(kMaxResolution) + ", using " + std::to_string(fallback) + "\n");
    return fallback;
}

// --- i3D and File ---

void startI3D(LoadState& s, const char** attributes) {
    const char* version = findAttribute(attributes, "version");
    if (!version || std::strcmp(version, "1.5") != 0) {
        logWrite("Wrong i3d version file. Version 1.5 required.\n");
        s.aborted = true;
        s.elementState = 0;  // nothing is recognised any more
        if (s.parser) XML_StopParser(static_cast<XML_Parser>(s.parser), XML_FALSE);
        return;
    }
    const char* name = findAttribute(attributes, "name");
    s.sceneName = name ? name : "";
}

// A file name relative to the scene's folder: leading "../" groups each drop one folder of the
// scene's path; groups beyond its start are ignored.
std::string resolveScenePath(const std::string& sceneDirectory, const std::string& fileName) {
    size_t at = 0;
    int up = 0;
    while (fileName.compare(at, 3, "../") == 0) {
        at += 3;
        ++up;
    }
    std::string directory = sceneDirectory;
    if (!directory.empty() && directory.back() == '/') directory.pop_back();
    for (int i = 0; i < up && !directory.empty() && directory != "/"; ++i) {
        const size_t slash = directory.rfind('/');
        directory = slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : directory.substr(0, slash));
    }
    // A scene in the data root has no folder to prefix: "/" alone would make the path absolute.
    std::string prefix = directory.empty() ? std::string() : (directory == "/" ? directory : directory + "/");
    return prefix + fileName.substr(at);
}

void startFile(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* fileName = findAttribute(attributes, "filename");
    if (!name || !fileName) return;
    const char* relative = findAttribute(attributes, "relativePath");
    std::string path = falseOnly(relative, true) ? resolveScenePath(s.sceneDirectory, fileName) : std::string(fileName);
    s.files.emplace(name, std::move(path));
}

// --- element dispatch ---

namespace {

constexpr uint64_t bit(int i) { return uint64_t(1) << i; }

enum : uint64_t {
    S_DOCUMENT = bit(0), S_I3D = bit(1), S_FILES = bit(2), S_FILE = bit(3), S_MATERIALS = bit(4),
    S_MATERIAL = bit(5), S_TEXTURE = bit(6), S_ENVMAP = bit(7), S_NORMALMAP = bit(8), S_GLOSSMAP = bit(9),
    S_EMISSIVEMAP = bit(10), S_REFLECTIONMAP = bit(11), S_REFRACTIONMAP = bit(12), S_DEPTHBLENDMAP = bit(13),
    S_CUSTOMMAP = bit(14), S_CUSTOMPARAMETER = bit(15), S_SHAPES = bit(16), S_INDEXEDFACESET = bit(17),
    S_VERTICES = bit(18), S_V = bit(19), S_FACES = bit(20), S_F = bit(21), S_SKINWEIGHTS = bit(22),
    S_SKIN_CV = bit(23), S_NURBSCURVE = bit(24), S_CURVE_CV = bit(25), S_PRECIPITATION = bit(26),
    S_DYNAMICS = bit(27), S_PARTICLESYSTEM = bit(28), S_GRAVITY = bit(29), S_AIR = bit(30), S_SCENE = bit(31),
    S_TRANSFORMGROUP = bit(32), S_SHAPE = bit(33), S_CAMERA = bit(34), S_LIGHT = bit(35), S_DYNAMIC = bit(36),
    S_AUDIOSOURCE = bit(37), S_TERRAIN = bit(38), S_LAYERS = bit(39), S_LAYER = bit(40), S_FOLIAGELAYER = bit(41),
    S_DETAILLAYER = bit(42), S_ANIMATION = bit(43), S_CHARACTERSETS = bit(44), S_CHARACTERSET = bit(45),
    S_CLIP = bit(46), S_KEYFRAMES = bit(47), S_KEYFRAME = bit(48), S_USERATTRIBUTES = bit(49),
    S_USERATTRIBUTE = bit(50), S_ATTRIBUTE = bit(51),
};
// The six node elements nest freely in each other and in Scene.
constexpr uint64_t kNodeParents = S_SCENE | S_TRANSFORMGROUP | S_SHAPE | S_CAMERA | S_LIGHT | S_DYNAMIC;

struct ElementEntry {
    const char* name;
    uint64_t parents;  // the states under which the element is recognised
    uint64_t own;      // the state inside it
    StartHandler start;
    EndHandler end;
};

constexpr ElementEntry kElements[] = {
    {"i3D", S_DOCUMENT, S_I3D, startI3D, nullptr},
    {"Files", S_I3D, S_FILES, nullptr, nullptr},
    {"File", S_FILES, S_FILE, startFile, nullptr},
    {"Materials", S_I3D, S_MATERIALS, nullptr, nullptr},
    {"Material", S_MATERIALS, S_MATERIAL, startMaterial, endMaterial},
    {"Texture", S_MATERIAL, S_TEXTURE, startTexture, nullptr},
    {"Envmap", S_MATERIAL, S_ENVMAP, nullptr, nullptr},
    {"Normalmap", S_MATERIAL, S_NORMALMAP, startNormalmap, nullptr},
    {"Glossmap", S_MATERIAL, S_GLOSSMAP, startGlossmap, nullptr},
    {"Emissivemap", S_MATERIAL, S_EMISSIVEMAP, startEmissivemap, nullptr},
    {"Reflectionmap", S_MATERIAL, S_REFLECTIONMAP, startReflectionmap, nullptr},
    {"Refractionmap", S_MATERIAL, S_REFRACTIONMAP, startRefractionmap, nullptr},
    {"DepthBlendmap", S_MATERIAL, S_DEPTHBLENDMAP, startDepthBlendmap, nullptr},
    {"Custommap", S_MATERIAL, S_CUSTOMMAP, startCustommap, nullptr},
    {"CustomParameter", S_MATERIAL, S_CUSTOMPARAMETER, startCustomParameter, nullptr},
    {"Shapes", S_I3D, S_SHAPES, nullptr, nullptr},
    {"IndexedFaceSet", S_SHAPES, S_INDEXEDFACESET, startIndexedFaceSet, endIndexedFaceSet},
    {"Vertices", S_INDEXEDFACESET, S_VERTICES, nullptr, nullptr},
    {"v", S_VERTICES, S_V, startVertex, nullptr},
    {"Faces", S_INDEXEDFACESET, S_FACES, startFaces, nullptr},
    {"f", S_FACES, S_F, startFace, nullptr},
    {"SkinWeights", S_INDEXEDFACESET, S_SKINWEIGHTS, nullptr, nullptr},
    {"cv", S_SKINWEIGHTS, S_SKIN_CV, startSkinWeight, nullptr},
    {"NurbsCurve", S_SHAPES, S_NURBSCURVE, startNurbsCurve, endNurbsCurve},
    {"cv", S_NURBSCURVE, S_CURVE_CV, startCurvePoint, nullptr},
    {"Precipitation", S_SHAPES, S_PRECIPITATION, startPrecipitation, nullptr},
    {"Dynamics", S_I3D, S_DYNAMICS, nullptr, nullptr},
    {"ParticleSystem", S_DYNAMICS, S_PARTICLESYSTEM, startParticleSystem, endParticleSystem},
    {"Gravity", S_PARTICLESYSTEM, S_GRAVITY, startGravity, nullptr},
    {"Air", S_PARTICLESYSTEM, S_AIR, startAir, nullptr},
    {"Scene", S_I3D, S_SCENE, startScene, endScene},
    {"TransformGroup", kNodeParents, S_TRANSFORMGROUP, startTransformGroup, endNode},
    {"Shape", kNodeParents, S_SHAPE, startShape, endNode},
    {"Camera", kNodeParents, S_CAMERA, startCamera, endNode},
    {"Light", kNodeParents, S_LIGHT, startLight, endNode},
    {"Dynamic", kNodeParents, S_DYNAMIC, startDynamic, endNode},
    {"AudioSource", kNodeParents, S_AUDIOSOURCE, startAudioSource, endNode},
    {"TerrainTransformGroup", kNodeParents, S_TERRAIN, startTerrain, endTerrain},
    {"Layers", S_TERRAIN, S_LAYERS, nullptr, nullptr},
    {"Layer", S_LAYERS, S_LAYER, startTerrainLayer, nullptr},
    {"FoliageLayer", S_LAYERS, S_FOLIAGELAYER, startFoliageLayer, nullptr},
    {"DetailLayer", S_LAYERS, S_DETAILLAYER, startDetailLayer, nullptr},
    {"Animation", S_I3D, S_ANIMATION, nullptr, nullptr},
    {"CharacterSets", S_ANIMATION, S_CHARACTERSETS, nullptr, nullptr},
    {"CharacterSet", S_CHARACTERSETS, S_CHARACTERSET, startCharacterSet, endCharacterSet},
    {"Clip", S_CHARACTERSET, S_CLIP, startClip, endClip},
    {"Keyframes", S_CLIP, S_KEYFRAMES, startKeyframes, endKeyframes},
    {"Keyframe", S_KEYFRAMES, S_KEYFRAME, startKeyframe, nullptr},
    {"UserAttributes", S_I3D, S_USERATTRIBUTES, nullptr, nullptr},
    {"UserAttribute", S_USERATTRIBUTES, S_USERATTRIBUTE, startUserAttribute, endUserAttribute},
    {"Attribute", S_USERATTRIBUTE, S_ATTRIBUTE, startAttribute, nullptr},
};

void XMLCALL onStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto& s = *static_cast<LoadState*>(userData);
    ++s.depth;
    if (s.aborted) return;
    // An element not recognised here leaves the state alone, so its children are matched as if
    // they stood in its parent.
    for (const ElementEntry& e : kElements) {
        if ((e.parents & s.elementState) && std::strcmp(e.name, name) == 0) {
            s.elementState = e.own;
            if (e.start) e.start(s, attributes);
            return;
        }
    }
}

void XMLCALL onEndElement(void* userData, const XML_Char* name) {
    auto& s = *static_cast<LoadState*>(userData);
    --s.depth;
    if (s.aborted) return;
    for (const ElementEntry& e : kElements) {
        if ((e.own & s.elementState) && std::strcmp(e.name, name) == 0) {
            s.elementState = e.parents;
            if (e.end) e.end(s);
            return;
        }
    }
}

constexpr int kChunkSize = 8192;

// Feeds the file to Expat chunk by chunk. True when neither an error nor a wrong version stopped it.
bool parse(LoadState& s, File& file) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        logWrite("Couldn't allocate memory for expat parser\n");
        return false;
    }
    s.parser = parser;
    XML_SetUserData(parser, &s);
    XML_SetElementHandler(parser, onStartElement, onEndElement);
    for (;;) {
        void* buffer = XML_GetBuffer(parser, kChunkSize);
        if (!buffer) {
            logWrite("Couldn't allocate memory for expat parser\n");
            s.error = true;
            break;
        }
        const int count = file.read(buffer, kChunkSize);
        if (count < 0 || file.hasError()) {
            logWrite("Read error\n");
            s.error = true;
            break;
        }
        // A source that delivers nothing more ends the document even if it never says so.
        const bool final = file.isEOF() || count == 0;
        if (XML_ParseBuffer(parser, count, final) == XML_STATUS_ERROR) {
            if (XML_GetErrorCode(parser) != XML_ERROR_ABORTED) {
                logWrite("Parse error at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ":\n" +
                         XML_ErrorString(XML_GetErrorCode(parser)) + "\n");
                s.error = true;
            }
            break;
        }
        if (final || s.error || s.aborted) break;
    }
    XML_ParserFree(parser);
    s.parser = nullptr;
    return !s.error && !s.aborted;
}

struct LoadResult {
    TransformGroup* root = nullptr;
    std::vector<LoadState::Callback> callbacks;
};

IRenderDevice* usableDevice() {
    IRenderDevice* device = getRenderDevice();
    return device && device->getWindow() ? device : nullptr;
}

// Parses the file and builds the tree; everything the load held only for itself is released when
// this returns. True with the root in result on success.
bool loadScene(File& file, const std::string& path, LoadResult& result) {
    const auto started = std::chrono::steady_clock::now();
    bool parsed = false;
    {
        LoadState state(path, usableDevice());
        parsed = parse(state, file);
        if (parsed) {
            result.root = state.root;
            state.root = nullptr;
            result.callbacks = std::move(state.onCreateCallbacks);
        }
    }
    if (!parsed) return false;
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    logWrite("Scenefile " + path + " loaded in " + formatFloat(float(elapsed.count())) + " ms\n");
    return result.root != nullptr;
}

TransformGroup* finishScene(LoadResult& result) {
    TransformGroup* root = result.root;
    registerPhysicsObjects(*root);
    IScriptSystem* scripts = getScriptSystem();
    if (!scripts || result.callbacks.empty()) return root;
    const int32_t rootId = root->getId();
    const Entity* const rootEntity = root;
    for (const LoadState::Callback& callback : result.callbacks) {
        if (callback.function.empty()) continue;
        ScriptCallFrame frame;
        frame.arg(0).setInt(callback.nodeId);
        scripts->callFunction(callback.function.c_str(), frame, 1, 0, nullptr);
    }
    // A callback may have deleted the root; ids are never reused, so the registry knows.
    return EntityRegistry::instance().find(rootId) == rootEntity ? root : nullptr;
}

std::string& terrainDirectorySlot() {
    static std::string directory;
    return directory;
}

} // namespace
} // namespace i3d

TransformGroup* loadI3DFile(const std::string& rawPath) {
    const std::string path = normalizeSlashes(rawPath);
    std::unique_ptr<File> file = FileSystem::instance().openFile(path, FILE_READ);
    if (!file) return nullptr;
    i3d::LoadResult result;
    const bool loaded = i3d::loadScene(*file, path, result);
    file.reset();
    return loaded ? i3d::finishScene(result) : nullptr;
}

TransformGroup* loadI3DFromFile(File& file, const std::string& rawPath) {
    i3d::LoadResult result;
    return i3d::loadScene(file, normalizeSlashes(rawPath), result) ? i3d::finishScene(result) : nullptr;
}

void setTerrainLoadDirectory(const std::string& directory) { i3d::terrainDirectorySlot() = directory; }
const std::string& terrainLoadDirectory() { return i3d::terrainDirectorySlot(); }

} // namespace talven
