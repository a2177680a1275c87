#pragma once
// The state of one scene load and the element handlers that change it (internal to the loader).
// One LoadState lives for one loadI3DFile call; whatever it still holds when the call ends
// (prototypes, material references, a half-built element) it releases in its destructor.

#include "render/Material.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "sceneio/I3DRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace talven {

class IRenderDevice;
class Node;
class ScenegraphNode;
class Shape;
class TransformGroup;

namespace i3d {

struct LoadState {
    LoadState(std::string scenePath, IRenderDevice* renderDevice);
    ~LoadState();
    LoadState(const LoadState&) = delete;
    LoadState& operator=(const LoadState&) = delete;

    // --- inputs ---
    std::string path;
    std::string sceneDirectory;  // up to and including the last "/", or empty
    IRenderDevice* device;       // null: build no device objects

    // --- parse ---
    uint64_t elementState = 1;  // the document state
    int depth = 0;
    bool aborted = false;
    bool error = false;
    void* parser = nullptr;  // the Expat parser, to stop it early

    // --- what the file defined so far ---
    std::string sceneName;
    std::unordered_map<std::string, std::string> files;        // File name -> path
    std::unordered_map<std::string, Material*> materials;      // one reference each
    // Prototype shapes by name. A null shape is a prototype whose geometry could not be built (its
    // error is logged): instances become plain TransformGroups without a warning.
    std::unordered_map<std::string, Shape*> shapePrototypes;
    struct DynamicPrototype {
        ParticleSystemRecord record;
        Shape* shape = nullptr;  // null when the particle system was refused (logged)
    };
    std::unordered_map<std::string, DynamicPrototype> dynamicPrototypes;
    std::unordered_map<std::string, ScenegraphNode*> nodesByName;  // the first node of a name
    std::unordered_map<int, ScenegraphNode*> nodesByUserAttrId;     // the first node of an id

    TransformGroup* root = nullptr;
    // The current parent of new scene nodes is parents.back(); every node element pushes (its node,
    // or the parent again when it made none) and pops at its end.
    std::vector<Node*> parents;
    bool depthReported = false;

    struct SkinBinding {
        Shape* shape;
        std::vector<std::string> boneNames;
    };
    std::vector<SkinBinding> pendingSkinBindings;
    struct Callback {
        int32_t nodeId;
        std::string function;
    };
    std::vector<Callback> onCreateCallbacks;

    // --- the element being built ---
    bool inMaterial = false;
    MaterialDesc material;
    bool hasDiffuseColor = false;
    float diffuseColor[4] = {0, 0, 0, 1};
    bool hasEmissiveColor = false;
    float emissiveColor[4] = {0, 0, 0, 1};

    bool inMesh = false;
    std::string meshName;
    std::string shaderList;
    MeshData mesh;
    size_t skinWeightCount = 0;

    bool inCurve = false;
    CurveRecord curve;

    bool inParticleSystem = false;
    ParticleSystemRecord particleSystem;

    std::unique_ptr<TerrainRecord> terrain;
    TransformGroup* terrainPlaceholder = nullptr;

    std::unique_ptr<CharacterSetRecord> characterSet;
    std::unique_ptr<ClipRecord> clip;
    bool inTrack = false;
    std::string trackNode;
    TrackRecord track;

    bool inUserAttribute = false;
    ScenegraphNode* attributeNode = nullptr;

    // --- helpers ---
    Node* currentParent() const { return parents.empty() ? nullptr : parents.back(); }
    // The resolved path of a File by its name; null when the file defines none.
    const std::string* filePath(const char* name) const;
    Material* findMaterial(const char* name) const;
    // The default material, one reference for the caller (without a device it has no textures).
    Material* defaultMaterial() const;
    // Releases the texture references a material description holds.
    static void releaseTextures(MaterialDesc& desc);
};

// Element handlers, by file. Start handlers take Expat's attribute array.
using StartHandler = void (*)(LoadState&, const char** attributes);
using EndHandler = void (*)(LoadState&);

// I3DLoader.cpp
// A File's filename relative to the scene's folder (sceneDirectory ends with "/" or is empty).
std::string resolveScenePath(const std::string& sceneDirectory, const std::string& fileName);
// A texture size from a file: 1-8192, otherwise the fallback with a warning naming the owner.
int checkedResolution(int value, int fallback, const char* what, const std::string& owner);
void startI3D(LoadState&, const char**);
void startFile(LoadState&, const char**);

// I3DMaterialElements.cpp
void startMaterial(LoadState&, const char**);
void endMaterial(LoadState&);
void startTexture(LoadState&, const char**);
void startNormalmap(LoadState&, const char**);
void startGlossmap(LoadState&, const char**);
void startEmissivemap(LoadState&, const char**);
void startReflectionmap(LoadState&, const char**);
void startRefractionmap(LoadState&, const char**);
void startDepthBlendmap(LoadState&, const char**);
void startCustommap(LoadState&, const char**);
void startCustomParameter(LoadState&, const char**);

// I3DShapeElements.cpp
void startIndexedFaceSet(LoadState&, const char**);
void endIndexedFaceSet(LoadState&);
void startVertex(LoadState&, const char**);
void startFaces(LoadState&, const char**);
void startFace(LoadState&, const char**);
void startSkinWeight(LoadState&, const char**);
void startNurbsCurve(LoadState&, const char**);
void endNurbsCurve(LoadState&);
void startCurvePoint(LoadState&, const char**);
void startPrecipitation(LoadState&, const char**);
void startParticleSystem(LoadState&, const char**);
void endParticleSystem(LoadState&);
void startGravity(LoadState&, const char**);
void startAir(LoadState&, const char**);

// I3DSceneElements.cpp
// The physics attributes of a node element; lodGroup forces a compound, jointAttributes reads the
// joint ones (TransformGroup elements).
PhysicsRecord readPhysics(const char** attributes, bool lodGroup, bool jointAttributes);
void startScene(LoadState&, const char**);
void endScene(LoadState&);
void startTransformGroup(LoadState&, const char**);
void startShape(LoadState&, const char**);
void startCamera(LoadState&, const char**);
void startLight(LoadState&, const char**);
void startDynamic(LoadState&, const char**);
void startAudioSource(LoadState&, const char**);
void endNode(LoadState&);
void startTerrain(LoadState&, const char**);
void endTerrain(LoadState&);
void startTerrainLayer(LoadState&, const char**);
void startFoliageLayer(LoadState&, const char**);
void startDetailLayer(LoadState&, const char**);
void startCharacterSet(LoadState&, const char**);
void endCharacterSet(LoadState&);
void startClip(LoadState&, const char**);
void endClip(LoadState&);
void startKeyframes(LoadState&, const char**);
void endKeyframes(LoadState&);
void startKeyframe(LoadState&, const char**);
void startUserAttribute(LoadState&, const char**);
void endUserAttribute(LoadState&);
void startAttribute(LoadState&, const char**);

} // namespace i3d
} // namespace talven
