/*
 * Builds, compares and shares materials, and derives their shader variant ids. materialFeatures
 * turns a description into feature flags, lodFeatures adds a custom shader level's code set, and
 * adjustVariantForRow trims the result for each pass-state row. computeVariants runs these for
 * every row and level and records which rows have any variant. MaterialManager keeps one material
 * per distinct description and counts references by hand: getMaterial and getDefaultMaterial hand
 * the caller one reference, and the manager holds its own until shutdown. getSingleColorTexture
 * shares 1x1 textures through the resource manager, under a name built from the colour.
 */
#include "render/Material.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "render/CustomShader.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "shader/ShaderBuilder.h"
#include "shader/ShaderKey.h"

#include <cmath>
#include <cstring>

namespace talven {

namespace {

void addTextureReference(Texture* texture) {
    if (texture) texture->addRef();
}
// References go back through the resource manager's releaseResource; a null map is skipped, as in
// addTextureReference.
void releaseTexture(Texture* texture) {
    if (texture) ResourceManager::instance().releaseResource(texture);
}

} // namespace

// --- descriptions ---

bool MaterialDesc::addCustomTexture(const std::string& textureName, Texture* texture) {
    // Slots fill in order. Once all six are used, further textures are refused.
    if (customTextureCount >= kMaxCustomTextures) {
        logWrite("Error: too many custom textures! Maximal " + std::to_string(kMaxCustomTextures) + "allowed.\n");
        return false;
    }
    // A name needs room for at least one zero byte, so at most 63 characters fit in the 64-byte
    // field.
    if (textureName.size() >= size_t(kMaxCustomNameLength)) {
        logWrite("Error: too long custom texture name '" + textureName + "'! Maximal " +
                 std::to_string(kMaxCustomNameLength) + "allowed.\n");
        return false;
    }
    CustomTexture& slot = customTextures[customTextureCount++];
    // The whole field is zeroed because sameMaterial compares names with memcmp over all 64 bytes.
    // Leftover bytes after the terminator would make equal names differ.
    std::memset(slot.name, 0, sizeof slot.name);
    std::memcpy(slot.name, textureName.data(), textureName.size());
    slot.texture = texture;
    return true;
}

bool MaterialDesc::addCustomParameter(const std::string& parameterName, const float value[4]) {
    if (customParameterCount >= kMaxCustomParameters) {
        logWrite("Error: too many custom parameters! Maximal " + std::to_string(kMaxCustomParameters) + "allowed.\n");
        return false;
    }
    if (parameterName.size() >= size_t(kMaxCustomNameLength)) {
        logWrite("Error: too long custom parameter name '" + parameterName + "'! Maximal " +
                 std::to_string(kMaxCustomNameLength) + "allowed.\n");
        return false;
    }
    CustomParameter& slot = customParameters[customParameterCount++];
    std::memset(slot.name, 0, sizeof slot.name);
    std::memcpy(slot.name, parameterName.data(), parameterName.size());
    std::memcpy(slot.value, value, sizeof slot.value);
    return true;
}

bool MaterialDesc::sameMaterial(const MaterialDesc& o) const {
    // Floats are compared by their bytes, so 0.0 and -0.0 count as different, and a NaN matches
    // only a NaN with the same bits.
    auto floats = [](const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * size_t(n)) == 0; };
    if (baseMap != o.baseMap || normalMap != o.normalMap || glossMap != o.glossMap || emissiveMap != o.emissiveMap ||
        reflectionMap != o.reflectionMap || reflectionResolution != o.reflectionResolution ||
        reflectionCube != o.reflectionCube || reflectionObjectMask != o.reflectionObjectMask ||
        !floats(&refractiveIndex, &o.refractiveIndex, 1) || !floats(&reflectionBumpScale, &o.reflectionBumpScale, 1) ||
        refractionMap != o.refractionMap || !floats(&refractionCoeff, &o.refractionCoeff, 1) ||
        !floats(&refractionBumpScale, &o.refractionBumpScale, 1) || depthBlendMap != o.depthBlendMap ||
        depthBlendResolution != o.depthBlendResolution || !floats(blendDistances, o.blendDistances, 3) ||
        !floats(&emissiveCoeff, &o.emissiveCoeff, 1) || !floats(ambientColor, o.ambientColor, 3) ||
        !floats(&cosPower, &o.cosPower, 1) || !floats(specularColor, o.specularColor, 3) ||
        !floats(&bumpDepth, &o.bumpDepth, 1) || !floats(&depthBias, &o.depthBias, 1) || !floats(&opacity, &o.opacity, 1) ||
        allowVolumeFog != o.allowVolumeFog || allowFog != o.allowFog || alphaBlending != o.alphaBlending ||
        customShader != o.customShader || customTextureCount != o.customTextureCount ||
        customParameterCount != o.customParameterCount)
        return false;
    // Only the used slots are compared; the check above has already matched the counts.
    for (int i = 0; i < customTextureCount; ++i)
        if (std::memcmp(customTextures[i].name, o.customTextures[i].name, kMaxCustomNameLength) != 0 ||
            customTextures[i].texture != o.customTextures[i].texture)
            return false;
    for (int i = 0; i < customParameterCount; ++i)
        if (std::memcmp(&customParameters[i], &o.customParameters[i], sizeof(CustomParameter)) != 0) return false;
    return true;
}

// --- variants ---

uint32_t materialFeatures(const MaterialDesc& desc) {
    // Every material starts with the always, ambient and light bits; adjustVariantForRow later
    // drops the ones a row does not use.
    uint32_t f = VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT;
    // Alpha comes from the base map, or from the emissive map when there is no base map. When
    // alpha is present, alphaBlending chooses blended over tested, so a material gets at most one
    // of the two bits.
    const Texture* alphaSource = desc.baseMap ? desc.baseMap : desc.emissiveMap;
    const bool sourceHasAlpha = alphaSource && hasAlpha(*alphaSource);
    if (sourceHasAlpha && desc.alphaBlending) f |= VARIANT_ALPHA_BLENDED;
    if (sourceHasAlpha && !desc.alphaBlending) f |= VARIANT_ALPHA_TESTED;
    if (desc.baseMap) f |= VARIANT_BASE_MAP;
    if (desc.normalMap) f |= VARIANT_NORMAL_MAP;
    if (desc.normalMap && hasAlpha(*desc.normalMap)) f |= VARIANT_NORMAL_MAP_ALPHA;
    if (desc.glossMap) f |= VARIANT_GLOSS_MAP;
    if (desc.emissiveMap) f |= VARIANT_EMISSIVE_MAP;
    if (desc.reflectionMap && !desc.reflectionCube) f |= VARIANT_PLANAR_REFLECTION;
    if (desc.reflectionMap && desc.reflectionCube) f |= VARIANT_CUBE_REFLECTION;
    if (desc.refractionMap) f |= VARIANT_REFRACTION;
    if (desc.depthBlendMap) f |= VARIANT_DEPTH_BLEND_MAP;
    if (desc.allowVolumeFog) f |= VARIANT_VOLUME_FOG;
    if (desc.allowFog) f |= VARIANT_FOG;
    // Specular needs a gloss map, or a non-black specular colour with a non-zero cosPower. The
    // default black colour gives no specular unless there is a gloss map.
    const bool specularColor = desc.specularColor[0] != 0.0f || desc.specularColor[1] != 0.0f || desc.specularColor[2] != 0.0f;
    if (desc.glossMap || (specularColor && desc.cosPower != 0.0f)) f |= VARIANT_SPECULAR;
    return f;
}

uint32_t adjustVariantForRow(uint32_t f, int row) {
    // Several cases return 0: a row outside the table, a blended material in a non-blended row or
    // the reverse, alpha testing where the row forbids it, and a scene-copy row for a material
    // without refraction.
    if (row < 0 || row >= ROW_COUNT) return 0;
    const RowMaterialSwitches& s = kRowMaterialSwitches[row];
    const bool blended = (f & VARIANT_ALPHA_BLENDED) != 0;
    if (blended != s.blendedOnly) return 0;
    if ((f & VARIANT_ALPHA_TESTED) && !s.alphaTestedAllowed) return 0;
    if (!(f & VARIANT_REFRACTION) && s.sceneCopyRow) return 0;
    auto keepIf = [&f](uint32_t bits, bool keep) {
        if (!keep) f &= ~bits;
    };
    // Plain colour rows keep the surface features, subject to the row's switches.
    if (s.colorRow && !s.shadowRow && !s.sceneCopyRow) {
        f &= ~(VARIANT_SHADOW_MAP_RENDERING | VARIANT_DEPTH_SHADOW_MAP);
        keepIf(VARIANT_VOLUME_FOG, s.volumeFogAllowed);
        keepIf(VARIANT_FOG, s.fogAllowed);
        f = s.ambient ? (f | VARIANT_AMBIENT) : (f & ~VARIANT_AMBIENT);
        f = s.light ? (f | VARIANT_LIGHT) : (f & ~VARIANT_LIGHT);
        keepIf(VARIANT_SPECULAR, s.specularAllowed);
        keepIf(VARIANT_NORMAL_MAP | VARIANT_NORMAL_MAP_ALPHA, s.normalMapAllowed);
        // This runs after the specular switch, so a gloss map is dropped whenever specular is.
        keepIf(VARIANT_GLOSS_MAP, (f & VARIANT_SPECULAR) != 0);
        // When the row's lightGroupSelection is 1, emissive, reflection and refraction are
        // dropped.
        keepIf(VARIANT_EMISSIVE_MAP | VARIANT_PLANAR_REFLECTION | VARIANT_CUBE_REFLECTION | VARIANT_REFRACTION,
               s.lightGroupSelection != 1);
        return f;
    }
    // Other rows set their mode bits here. The shading features are then cleared below, and a map
    // survives only when an alpha test needs it.
    if (s.shadowRow) {
        f |= VARIANT_SHADOW_MAP_RENDERING;
        f = s.depthShadow ? (f | VARIANT_DEPTH_SHADOW_MAP) : (f & ~VARIANT_DEPTH_SHADOW_MAP);
    } else {
        f &= ~(VARIANT_SHADOW_MAP_RENDERING | VARIANT_DEPTH_SHADOW_MAP);
        if (s.sceneCopyRow) f |= VARIANT_SCENE_COPY_RENDERING;
    }
    if (f & VARIANT_ALPHA_TESTED) {
        if (f & VARIANT_BASE_MAP) f &= ~VARIANT_EMISSIVE_MAP;  // the alpha test reads the base map
    } else {
        // Without an alpha test these rows sample no map at all.
        f &= ~(VARIANT_BASE_MAP | VARIANT_EMISSIVE_MAP);
    }
    f &= ~(VARIANT_NORMAL_MAP | VARIANT_NORMAL_MAP_ALPHA | VARIANT_GLOSS_MAP | VARIANT_PLANAR_REFLECTION |
           VARIANT_CUBE_REFLECTION | VARIANT_REFRACTION | VARIANT_VOLUME_FOG | VARIANT_FOG | VARIANT_AMBIENT |
           VARIANT_LIGHT | VARIANT_SPECULAR);
    return f;
}

// --- materials ---

Material::Material(const MaterialDesc& desc) : Entity(desc.name, desc.entityFlag != 0), desc_(desc) {
    // References are taken for the four map pointers, the custom textures and the custom shader.
    // The destructor releases exactly this set, so the two lists must stay in step.
    for (Texture* texture : {desc_.baseMap, desc_.normalMap, desc_.glossMap, desc_.emissiveMap}) addTextureReference(texture);
    for (int i = 0; i < desc_.customTextureCount; ++i) addTextureReference(desc_.customTextures[i].texture);
    if (desc_.customShader) desc_.customShader->addRef();
    const float n = desc_.refractiveIndex;
    // Fresnel reflectance at normal incidence is ((1 − n)/(1 + n))². n = 1.5 gives 0.04, the
    // default n = 1 gives 0, and n = −1 is guarded to 0.
    fresnelR0_ = (1.0f + n) == 0.0f ? 0.0f : ((1.0f - n) / (1.0f + n)) * ((1.0f - n) / (1.0f + n));
    computeVariants();
}

// This constructor takes no references and computes no variants, so every variant and rowMask stay
// 0.
Material::Material(const std::string& name) : Entity(name, false) {}

Material::~Material() {
    for (Texture* texture : {desc_.baseMap, desc_.normalMap, desc_.glossMap, desc_.emissiveMap}) releaseTexture(texture);
    for (int i = 0; i < desc_.customTextureCount; ++i) releaseTexture(desc_.customTextures[i].texture);
    if (desc_.customShader) desc_.customShader->release();
}

void Material::computeVariants() {
    const uint32_t features = materialFeatures(desc_);
    for (int row = 0; row < ROW_COUNT; ++row) {
        for (int lod = 0; lod < kLodLevels; ++lod) {
            uint32_t withCode = features;
            // The first level that does not exist ends that row's loop. Without a custom shader
            // only level 0 is filled.
            if (!lodFeatures(lod, row, withCode)) break;
            variants_[row][lod] = adjustVariantForRow(withCode, row);
        }
    }
    // rowMask_ is rebuilt from scratch because computeVariants may run again from a derived
    // constructor.
    rowMask_ = 0;
    for (int row = 0; row < ROW_COUNT; ++row)
        for (int lod = 0; lod < kLodLevels; ++lod)
            if (variants_[row][lod] != 0) rowMask_ |= 1u << row;
}

bool Material::lodFeatures(int lod, int, uint32_t& features) const {
    // Without a custom shader there is one level; with one, as many as it defines.
    const int levels = desc_.customShader ? int(desc_.customShader->levels().size()) : 1;
    if (lod < 0 || lod >= levels) return false;
    // The level's code set index goes into the bits from 25 up; index 2 adds 0x04000000.
    if (desc_.customShader) features |= uint32_t(desc_.customShader->levels()[size_t(lod)].codeSetIndex) << 25;
    return true;
}

int Material::selectLod(float distance, const Shape*) const {
    return desc_.customShader ? desc_.customShader->selectLod(distance) : 0;
}

void Material::setShaderParameter(const std::string& parameterName, float x, float y, float z, float w) {
    // A later call with the same name replaces the four stored values.
    shaderParameters_[parameterName] = {x, y, z, w};
}

// --- manager ---

MaterialManager& MaterialManager::instance() {
    static MaterialManager manager;
    return manager;
}

Material* MaterialManager::getMaterial(const MaterialDesc& desc) {
    for (Material* material : materials_) {
        if (material->description().sameMaterial(desc)) {
            // A match gets one reference for the caller; the description passed in is not kept.
            material->addRef();
            return material;
        }
    }
    auto* material = new Material(desc);
    // A new material gets two references: the manager's, dropped in shutdown, and the caller's.
    material->addRef();  // the manager's own, for sharing
    materials_.push_back(material);
    material->addRef();
    return material;
}

void MaterialManager::releaseMaterial(Material* material) {
    if (!material) return;
    // Drops only the caller's reference; the material stays in the manager's list.
    material->release();
}

Material* MaterialManager::getDefaultMaterial() {
    if (!defaultMaterial_) {
        MaterialDesc desc;
        desc.name = "defaultMaterial";
        const float white[4] = {1, 1, 1, 1};
        desc.baseMap = getSingleColorTexture(white, false);
        defaultMaterial_ = getMaterial(desc);
        releaseTexture(desc.baseMap);  // the material took its own reference
    }
    // defaultMaterial_ keeps the reference from getMaterial, and each call adds one more for the
    // caller.
    defaultMaterial_->addRef();
    return defaultMaterial_;
}

CustomShader* MaterialManager::getCustomShader(const std::string& fileName) {
    auto it = customShaders_.find(fileName);
    // A cached shader is returned without a new reference; the manager's own reference keeps it
    // alive until shutdown.
    if (it != customShaders_.end()) return it->second.get();
    auto shader = std::make_unique<CustomShader>(fileName, shaderBuilder());
    shader->addRef();  // the manager's
    CustomShader* raw = shader.get();
    customShaders_.emplace(fileName, std::move(shader));
    return raw;
}

ShaderBuilder* MaterialManager::shaderBuilder() {
    // The builder is made on the first call with the profile folder set at that moment. A later
    // setUserProfileFolder does not change a builder that already exists.
    if (!builder_) builder_ = std::make_unique<ShaderBuilder>(getRenderDevice(), profileFolder_);
    return builder_.get();
}

Texture* MaterialManager::sceneTexture() {
    if (!sceneTexture_) {
        TextureDesc desc;
        desc.width = desc.height = 512;
        desc.format = PF_BYTE_RGBA32;
        desc.highestMipLevel = 0;
        desc.mipFilter = FILTER_NONE;
        desc.addressS = desc.addressT = desc.addressR = ADDRESS_CLAMP;
        desc.usage = TEXTURE_USAGE_RENDER_TARGET;
        ITextureObject* object = getRenderDevice()->createTexture(desc);
        // Nothing is cached on failure, so the next call tries again.
        if (!object) return nullptr;
        sceneTexture_ = new Texture("gen_sceneTexture", object);
        // This reference is the manager's own and is dropped in shutdown.
        sceneTexture_->addRef();
    }
    return sceneTexture_;
}

void MaterialManager::shutdown() {
    if (sceneTexture_) sceneTexture_->release();
    sceneTexture_ = nullptr;
    if (defaultMaterial_) defaultMaterial_->release();
    defaultMaterial_ = nullptr;
    std::vector<Material*> materials;
    // materials_ is emptied before the releases, so materialCount reads 0 while they run.
    materials.swap(materials_);
    for (Material* material : materials) material->release();
    // unique_ptr::release gives up ownership, which leaves the shader's lifetime to its reference
    // count. The manager's reference is then dropped.
    for (auto& [name, shader] : customShaders_) shader.release()->release();
    customShaders_.clear();
    builder_.reset();
}

Texture* getSingleColorTexture(const float rgba[4], bool withAlpha) {
    uint8_t bytes[4];
    // Each channel is clamped to [0, 1], scaled and truncated: 0.5 becomes 127 and 1.0 becomes
    // 255.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(std::fmax(0.0f, std::fmin(1.0f, rgba[i])) * 255.0f);
    const uint32_t packed = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    // Red sits in the low byte, and the name prints the packed value as a signed number. Opaque
    // white (0xFFFFFFFF) is therefore named gen_singleColorTexture-1.
    const std::string name = "gen_singleColorTexture" + std::to_string(static_cast<int32_t>(packed));
    ResourceManager& resources = ResourceManager::instance();
    if (Resource* existing = resources.find(name)) {
        // A cache hit gives the caller one new reference, just like the addRef after creation
        // below.
        existing->addRef();
        return static_cast<Texture*>(existing);
    }
    IRenderDevice* device = getRenderDevice();
    // An alpha channel is stored only when it is asked for and alpha is not exactly 1. Otherwise
    // only the first three bytes are uploaded, as RGB.
    const bool alpha = withAlpha && rgba[3] != 1.0f;
    TextureDesc desc;
    desc.data = bytes;
    desc.dataSize = alpha ? 4 : 3;
    desc.width = desc.height = 1;
    desc.format = alpha ? PF_BYTE_RGBA32 : PF_BYTE_RGB24;
    // One texel reads the same under every filter; point sampling without mip levels lets a
    // software rasteriser skip the level-of-detail and blending work per pixel.
    desc.highestMipLevel = 0;
    desc.minFilter = desc.magFilter = FILTER_POINT;
    desc.mipFilter = FILTER_NONE;
    ITextureObject* object = device->createTexture(desc);
    // If the device fails, null is returned and nothing is registered.
    if (!object) return nullptr;
    auto* texture = new Texture(name, object);
    // The texture is registered under its name so that the lookup above finds it on later calls.
    resources.addResource(texture);
    texture->addRef();
    return texture;
}

} // namespace talven
