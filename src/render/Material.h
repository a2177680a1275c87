#pragma once
// How a shape's surface is shaded. Materials are built from a description and shared: two equal
// descriptions yield the same Material. Each material derives, once, a shader variant id for every
// pass-state row and custom-shader LOD level; the render queues turn it into a ShaderKey.

#include "base/Entity.h"
#include "render/PassState.h"
#include "scenegraph/ShapeMaterial.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class Texture;
class CustomShader;
class Shader;
class ShaderBuilder;
class Shape;
class IShaderParameters;
struct ShaderKey;
struct RenderContext;
struct LightGroup;

// What the render queues hand a material when it binds.
struct MaterialBindParameters {
    int lod = 0;
    RenderContext* context = nullptr;
    const LightGroup* lightGroup = nullptr;
    Shader* vertex = nullptr;
    Shader* fragment = nullptr;
    const ShaderKey* key = nullptr;
    // The draw before this one set the same lights with the same programs and material, and
    // nothing wrote their registers since: the light parameters need not be set again.
    bool lightsUnchanged = false;
};

struct MaterialDesc {
    static constexpr int kMaxCustomTextures = 6;
    static constexpr int kMaxCustomParameters = 10;
    static constexpr int kMaxCustomNameLength = 64;

    std::string name = "Unknown";
    int entityFlag = 1;
    Texture* baseMap = nullptr;
    Texture* normalMap = nullptr;
    Texture* glossMap = nullptr;
    Texture* emissiveMap = nullptr;
    bool reflectionMap = false;
    int reflectionResolution = 256;
    bool reflectionCube = false;
    uint32_t reflectionObjectMask = 0xFFFFFFFF;
    float refractiveIndex = 1.0f;
    float reflectionBumpScale = 0.5f;
    bool refractionMap = false;
    float refractionCoeff = 1.0f;
    float refractionBumpScale = 0.5f;
    bool depthBlendMap = false;
    int depthBlendResolution = 512;
    float blendDistances[3] = {0.5f, 0.5f, 0.5f};
    float emissiveCoeff = 1.0f;
    float ambientColor[3] = {1.0f, 1.0f, 1.0f};
    float cosPower = 20.0f;
    float specularColor[3] = {0.0f, 0.0f, 0.0f};
    float bumpDepth = 0.035f;
    float depthBias = 0.005f;
    float opacity = 1.0f;
    bool allowVolumeFog = false;
    bool allowFog = true;
    bool alphaBlending = false;
    CustomShader* customShader = nullptr;
    int customTextureCount = 0;
    struct CustomTexture {
        char name[kMaxCustomNameLength] = {};
        Texture* texture = nullptr;
    } customTextures[kMaxCustomTextures];
    int customParameterCount = 0;
    struct CustomParameter {
        char name[kMaxCustomNameLength] = {};
        float value[4] = {};
    } customParameters[kMaxCustomParameters];

    // Adds a custom texture or parameter; logs and refuses beyond the limits or with a too-long
    // name (the caller keeps the texture reference then).
    bool addCustomTexture(const std::string& name, Texture* texture);
    bool addCustomParameter(const std::string& name, const float value[4]);

    // Equal in every field after the name and the entity flag.
    bool sameMaterial(const MaterialDesc& other) const;
};

// Feature flags of a material, packed into variant ids.
uint32_t materialFeatures(const MaterialDesc& desc);
// The variant id of a material's features in a row, or 0 when the material takes no part there.
uint32_t adjustVariantForRow(uint32_t features, int row);

class Material : public Entity, public ShapeMaterial {
public:
    bool isScriptDeletable() const override { return false; }

public:
    static constexpr int kLodLevels = 3;

    // Takes its own references to the description's textures.
    explicit Material(const MaterialDesc& desc);
    explicit Material(const std::string& name);
    ~Material() override;
    const char* getClassName() const override { return "Entity"; }

    void setShaderParameter(const std::string& name, float x, float y, float z, float w) override;

    // Uploads the material's and the frame's parameters and binds its textures to units from 0 on.
    // False, binding nothing, when a program is missing.
    virtual bool bind(const MaterialBindParameters& parameters, bool apply);
    virtual void unbind(const MaterialBindParameters& parameters);
    // The per-object parameters and the light group's parameters of one shape.
    virtual void setObjectParameters(Shape& shape, const MaterialBindParameters& parameters);
    int unitsInUse() const { return unitsInUse_; }

    uint32_t variant(int row, int lod) const {
        return (row >= 0 && row < ROW_COUNT && lod >= 0 && lod < kLodLevels) ? variants_[row][lod] : 0;
    }
    // Bit r set when row r has a variant at some LOD level: the rows the material can draw in.
    uint32_t rowMask() const { return rowMask_; }
    // The LOD level for the render queues' distance (camera to the nearest point of the shape's
    // bounding sphere): the custom shader's level, 0 without a custom shader.
    virtual int selectLod(float distance, const Shape* shape = nullptr) const;
    // Whether LOD level lod exists for a row, adding the level's code set to the features when it
    // does. Without a custom shader only level 0 exists.
    virtual bool lodFeatures(int lod, int row, uint32_t& features) const;
    bool isTransparent() const { return desc_.refractionMap; }
    const MaterialDesc& description() const { return desc_; }
    float fresnelR0() const { return fresnelR0_; }
    // Values of custom parameters set by setShaderParameter, by target name.
    const std::map<std::string, std::vector<float>>& shaderParameters() const { return shaderParameters_; }

protected:
    // Fills the variant table through lodFeatures; constructors of derived materials call it again
    // (the base constructor only sees the base's lodFeatures).
    void computeVariants();
    // Makes both programs and their parameter blocks current on the device.
    void applyBinding(const MaterialBindParameters& parameters);
    IShaderParameters* vertexBlock() const { return vertexBlock_; }
    IShaderParameters* fragmentBlock() const { return fragmentBlock_; }
    // Units taken by textures a derived material binds after the base's.
    void setUnitsInUse(int units) { unitsInUse_ = units; }

    MaterialDesc desc_;
    float fresnelR0_ = 0.0f;
    uint32_t variants_[ROW_COUNT][kLodLevels] = {};
    uint32_t rowMask_ = 0;
    std::map<std::string, std::vector<float>> shaderParameters_;

private:
    void resolveCustomSlots();

    struct LevelSlots {
        std::vector<Texture*> textures;         // in the custom shader's order; null when unmatched
        std::vector<std::string> textureNames;
        std::vector<std::pair<std::string, std::vector<float>>> parameters;  // (target, value)
    };
    std::vector<LevelSlots> levelSlots_;
    // The parameter block of a program, kept for the programs bound last: a material switches
    // between its rows' programs several times a frame, and a block per switch would allocate.
    IShaderParameters* blockFor(Shader* shader);
    struct ProgramBlock {
        Shader* shader;
        std::unique_ptr<IShaderParameters> block;
    };
    static constexpr size_t kKeptBlocks = 8;
    std::vector<ProgramBlock> blocks_;  // least recently bound first
    IShaderParameters* vertexBlock_ = nullptr;
    IShaderParameters* fragmentBlock_ = nullptr;
    int unitsInUse_ = 0;
    int reflectionUnit_ = -1;
    int depthBlendUnit_ = -1;
};

// Shared materials and custom shaders of the process.
class MaterialManager {
public:
    static MaterialManager& instance();

    // The shared material equal to the description, one more reference for the caller.
    Material* getMaterial(const MaterialDesc& desc);
    // Default description with a white single-colour base map; one more reference for the caller.
    Material* getDefaultMaterial();
    void releaseMaterial(Material* material);
    size_t materialCount() const { return materials_.size(); }
    // Loaded once per file name.
    CustomShader* getCustomShader(const std::string& fileName);
    // The copy of the frame that refracting materials sample: 512x512 RGBA, a render target,
    // created on first use.
    Texture* sceneTexture();
    // Created on first use; the profile folder names its user cache folder.
    ShaderBuilder* shaderBuilder();
    void setUserProfileFolder(std::string folder) { profileFolder_ = std::move(folder); }
    void shutdown();

private:
    std::vector<Material*> materials_;
    Material* defaultMaterial_ = nullptr;
    std::map<std::string, std::unique_ptr<CustomShader>> customShaders_;
    std::unique_ptr<ShaderBuilder> builder_;
    Texture* sceneTexture_ = nullptr;
    std::string profileFolder_;
};

// A 1x1 texture of one colour, shared by name ("gen_singleColorTexture<packed colour>").
Texture* getSingleColorTexture(const float rgba[4], bool withAlpha);

} // namespace talven
