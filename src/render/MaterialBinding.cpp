// Binding a material for drawing: textures to units, the frame's and the material's parameters, and
// per object the matrices and the lights of its group.
#include "device/IRenderDevice.h"
#include "render/CustomShader.h"
#include "render/LightManager.h"
#include "render/Material.h"
#include "render/RenderContext.h"
#include "render/TextureMaps.h"
#include "resource/Texture.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"
#include "shader/Shader.h"

#include <algorithm>
#include <cstring>

namespace talven {

namespace {

void setVector(IShaderParameters& block, int index, float x, float y, float z, float w) {
    const float value[4] = {x, y, z, w};
    block.setParameter(index, value);
}

// Linear fog's ramp as a factor: the programs multiply instead of dividing in every fragment. The
// width is kept above zero, so equal start and end make a hard edge.
float inverseFogRange(float start, float end) { return 1.0f / std::max(end - start, 1e-4f); }

// The value of one global parameter into a block; parameters the engine does not upload stay as
// they are.
void setGlobal(IShaderParameters& block, int nameIndex, int index, const MaterialDesc& d, float r0,
               const RenderContext& context) {
    const RenderSettings& s = *context.settings;
    switch (nameIndex) {
    case SP_CAMERA_POSITION:
        setVector(block, index, context.cameraPosition.x, context.cameraPosition.y, context.cameraPosition.z, 1.0f);
        break;
    case SP_TIME: {
        const float t = static_cast<float>(s.timeMs);
        setVector(block, index, t, t * 0.001f, 0, 0);
        break;
    }
    case SP_VOLUME_FOG_PARAMS:
        setVector(block, index, s.volumeFogStartOrDensity, s.volumeFogEnd, s.volumeFogYPlane,
                  inverseFogRange(s.volumeFogStartOrDensity, s.volumeFogEnd));
        break;
    case SP_VOLUME_FOG_COLOR: block.setParameter(index, s.volumeFogColor); break;
    case SP_FOG_PARAMS:
        setVector(block, index, s.fogStartOrDensity, s.fogEnd, inverseFogRange(s.fogStartOrDensity, s.fogEnd), 0);
        break;
    case SP_FOG_COLOR: block.setParameter(index, s.fogColor); break;
    case SP_DEPTH_BLEND_INFO: block.setParameter(index, s.depthBlendInfo); break;
    case SP_MAT_COSPOWER: setVector(block, index, d.cosPower, d.emissiveCoeff, 2.0f * d.bumpDepth, -d.bumpDepth); break;
    case SP_MAT_DEPTHBIAS_OPACITY: setVector(block, index, d.depthBias, d.opacity, 0, 0); break;
    case SP_MAT_REFLECTION:
        setVector(block, index, r0, d.reflectionBumpScale, d.refractionCoeff, d.refractionBumpScale);
        break;
    default: break;  // view, projection, time helpers and viewport are not uploaded
    }
}

ITextureObject* objectOf(Texture* texture) { return texture ? texture->textureObject() : nullptr; }

} // namespace

void Material::resolveCustomSlots() {
    levelSlots_.clear();
    if (!desc_.customShader) return;
    for (const CustomShader::Level& level : desc_.customShader->levels()) {
        LevelSlots slots;
        for (const std::string& name : level.textures) {
            Texture* match = nullptr;
            for (int i = 0; i < desc_.customTextureCount; ++i)
                if (name == desc_.customTextures[i].name) match = desc_.customTextures[i].texture;
            slots.textures.push_back(match);
            slots.textureNames.push_back(name);
        }
        for (const auto& [name, target] : level.parameters) {
            std::vector<float> value(4, 0.0f);
            for (int i = 0; i < desc_.customParameterCount; ++i)
                if (name == desc_.customParameters[i].name) value.assign(desc_.customParameters[i].value, desc_.customParameters[i].value + 4);
            slots.parameters.emplace_back(target, value);
        }
        levelSlots_.push_back(std::move(slots));
    }
}

bool Material::bind(const MaterialBindParameters& p, bool apply) {
    if (!p.vertex || !p.fragment || !p.vertex->isCompiled() || !p.fragment->isCompiled() || !p.context) return false;
    IRenderDevice* device = getRenderDevice();
    if (levelSlots_.empty() && desc_.customShader) resolveCustomSlots();
    vertexBlock_ = blockFor(p.vertex);
    fragmentBlock_ = blockFor(p.fragment);
    for (const Shader::Parameter& parameter : p.vertex->globalParameters())
        setGlobal(*vertexBlock_, parameter.nameIndex, parameter.index, desc_, fresnelR0_, *p.context);
    for (const Shader::Parameter& parameter : p.fragment->globalParameters())
        setGlobal(*fragmentBlock_, parameter.nameIndex, parameter.index, desc_, fresnelR0_, *p.context);

    // Units from 0 in sampler order, for the samplers the fragment program uses.
    int unit = 0;
    reflectionUnit_ = depthBlendUnit_ = -1;
    Texture* const direct[] = {desc_.baseMap, desc_.normalMap, desc_.glossMap, desc_.emissiveMap};
    for (int sampler = SS_BASE; sampler <= SS_EMISSIVE; ++sampler)
        if (p.fragment->usesSampler(sampler)) device->setTexture(unit++, objectOf(direct[sampler]));
    if (p.fragment->usesSampler(SS_REFLECTION)) reflectionUnit_ = unit++;
    if (p.fragment->usesSampler(SS_REFRACTION)) {
        Texture* scene = MaterialManager::instance().sceneTexture();
        device->setTexture(unit++, scene ? scene->textureObject() : nullptr);
    }
    if (p.fragment->usesSampler(SS_DEPTH_BLEND)) depthBlendUnit_ = unit++;

    if (desc_.customShader && p.lod >= 0 && size_t(p.lod) < levelSlots_.size()) {
        const LevelSlots& slots = levelSlots_[size_t(p.lod)];
        const std::vector<std::string>& used = p.fragment->customSamplers();
        for (size_t i = 0; i < slots.textures.size(); ++i)
            for (const std::string& name : used)
                if (name == slots.textureNames[i]) device->setTexture(unit++, objectOf(slots.textures[i]));
        for (const auto& [target, value] : slots.parameters) {
            const int vertexIndex = p.vertex->program()->getParameterIndex(target);
            const int fragmentIndex = p.fragment->program()->getParameterIndex(target);
            if (vertexIndex >= 0) vertexBlock_->setParameter(vertexIndex, value.data());
            if (fragmentIndex >= 0) fragmentBlock_->setParameter(fragmentIndex, value.data());
        }
    }
    // Parameters set by scripts on this material.
    for (const auto& [name, value] : shaderParameters_) {
        const int vertexIndex = p.vertex->program()->getParameterIndex(name);
        const int fragmentIndex = p.fragment->program()->getParameterIndex(name);
        if (vertexIndex >= 0) vertexBlock_->setParameter(vertexIndex, value.data());
        if (fragmentIndex >= 0) fragmentBlock_->setParameter(fragmentIndex, value.data());
    }
    unitsInUse_ = unit;
    if (apply) applyBinding(p);
    return true;
}

IShaderParameters* Material::blockFor(Shader* shader) {
    // The block found or made goes last, so evicting the first never takes the other stage's block
    // of the same bind.
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].shader != shader) continue;
        std::rotate(blocks_.begin() + std::ptrdiff_t(i), blocks_.begin() + std::ptrdiff_t(i) + 1, blocks_.end());
        return blocks_.back().block.get();
    }
    if (blocks_.size() >= kKeptBlocks) blocks_.erase(blocks_.begin());
    blocks_.push_back({shader, std::unique_ptr<IShaderParameters>(shader->program()->createParameterBlock())});
    return blocks_.back().block.get();
}

void Material::applyBinding(const MaterialBindParameters& p) {
    IRenderDevice* device = getRenderDevice();
    device->bindVertexProgram(p.vertex->program());
    device->bindFragmentProgram(p.fragment->program());
    device->setParameterBlock(PROGRAM_VERTEX, vertexBlock_);
    device->setParameterBlock(PROGRAM_FRAGMENT, fragmentBlock_);
}

void Material::unbind(const MaterialBindParameters&) {
    IRenderDevice* device = getRenderDevice();
    for (int unit = 0; unit <= unitsInUse_; ++unit) device->setTexture(unit, nullptr);
}

void Material::setObjectParameters(Shape& shape, const MaterialBindParameters& p) {
    if (!p.vertex || !p.fragment || !p.context) return;
    IRenderDevice* device = getRenderDevice();
    // Dynamic reflection and depth-blend textures belong to the shape.
    if (reflectionUnit_ >= 0) device->setTexture(reflectionUnit_, shapeTextureMap(shape, this, false));
    if (depthBlendUnit_ >= 0) device->setTexture(depthBlendUnit_, shapeTextureMap(shape, this, true));

    const RenderContext& context = *p.context;
    const Matrix4x4& world = context.world;
    const float* ambient = context.settings->ambientColor;
    const float* materialAmbient = desc_.ambientColor;
    // Each matrix is made only when a program reads it: this runs for every draw.
    for (const Shader* shader : {p.vertex, p.fragment}) {
        const int stage = shader->stage();
        for (const Shader::Parameter& parameter : shader->objectParameters()) {
            switch (parameter.nameIndex) {
            case SP_MODEL_MATRIX: device->setParameterRows(stage, parameter.index, transpose(world), 3); break;
            case SP_MODEL_VIEW_MATRIX:
                device->setParameterRows(stage, parameter.index, transpose(multiplyAffine(world, context.view)), 3);
                break;
            case SP_MODEL_VIEW_PROJ_MATRIX: device->setMatrix(stage, parameter.index, world * context.viewProjection); break;
            case SP_MODEL_CAMERA_POSITION: {
                Matrix4x4 inverseWorld;
                inverseAffine(world, &inverseWorld);
                const Vector3 objectCamera = transformPoint(context.cameraPosition, inverseWorld);
                device->setParameter(stage, parameter.index, objectCamera.x, objectCamera.y, objectCamera.z, 1.0f);
                break;
            }
            case SP_AMBIENT_COLOR:
                device->setParameter(stage, parameter.index, ambient[0] * materialAmbient[0],
                                     ambient[1] * materialAmbient[1], ambient[2] * materialAmbient[2], 1.0f);
                break;
            default: break;
            }
        }
    }
    if (!p.lightGroup) return;
    for (const Shader* shader : {p.vertex, p.fragment}) {
        if (p.lightsUnchanged) break;
        const int stage = shader->stage();
        float bias[4] = {0, 0, 0, 0};
        for (int slot = 0; slot < shader->lightSlotCount(); ++slot) {
            const LightSource* light = p.lightGroup->lights[slot];
            const Shader::LightSlot* descriptor = shader->lightSlot(slot);
            if (!light || !descriptor) continue;
            auto* node = const_cast<LightSource*>(light);
            const Matrix4x4& lightWorld = node->getWorldMatrix();
            const Vector3 position = row(lightWorld, 3);
            const Vector3 direction = -normalize(row(lightWorld, 2));  // the way it shines
            const float inverseRange = light->range != 0.0f ? 1.0f / light->range : 0.0f;
            auto set = [&](int parameter, float x, float y, float z, float w) {
                if (descriptor->index[parameter] >= 0) device->setParameter(stage, descriptor->index[parameter], x, y, z, w);
            };
            auto setMatrix = [&](int parameter, const Matrix4x4& m) {
                if (descriptor->index[parameter] >= 0) device->setMatrix(stage, descriptor->index[parameter], m);
            };
            // World space to shadow-map texture space; the identity until a map was made.
            const LightRecord* record = light->lightRecord.get();
            const Matrix4x4 shadowMatrix = record ? record->shadowMatrix : Matrix4x4::identity();
            set(SL_DIR_DIRECTIONS, direction.x, direction.y, direction.z, 0.0f);
            set(SL_DIR_POSITIONS, position.x, position.y, position.z, 1.0f);
            setMatrix(SL_DIR_MVPS, shadowMatrix);
            set(SL_POINT_POSITIONS, position.x, position.y, position.z, inverseRange);
            setMatrix(SL_POINT_MVPS, shadowMatrix);
            set(SL_SPOT_POSITIONS, position.x, position.y, position.z, inverseRange);
            set(SL_SPOT_DIRECTIONS, direction.x, direction.y, direction.z, 0.0f);
            set(SL_SPOT_CONE_PARAMS, light->cosInnerCone, light->cosOuterCone,
                1.0f / std::max(light->cosInnerCone - light->cosOuterCone, 1e-4f), 0.0f);
            setMatrix(SL_SPOT_MVPS, shadowMatrix);
            set(SL_DIFFUSE_COLORS, light->diffuseColor[0], light->diffuseColor[1], light->diffuseColor[2], 1.0f);
            set(SL_SPECULAR_COLORS, light->specularColor[0] * desc_.specularColor[0],
                light->specularColor[1] * desc_.specularColor[1], light->specularColor[2] * desc_.specularColor[2], 1.0f);
            bias[slot] = light->depthMapBias;
        }
        if (shader->shadowDepthBiasIndex() != 0xFFFF)
            device->setParameter(stage, shader->shadowDepthBiasIndex(), bias[0], bias[1], bias[2], bias[3]);
    }
    // The first light's shadow map on the next free unit.
    if (p.fragment->usesSampler(SS_DEPTH_SHADOW)) {
        const LightSource* first = p.lightGroup->lights[0];
        const LightRecord* record = first ? first->lightRecord.get() : nullptr;
        device->setTexture(unitsInUse_, record ? record->shadowTexture.get() : nullptr);
    }
}

} // namespace talven
