// Material elements: a description filled from the Material and its map elements, turned into a
// shared material at the element's end.

#include "base/Log.h"
#include "render/CustomShader.h"
#include "render/Material.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "sceneio/I3DLoadState.h"
#include "sceneio/I3DValues.h"

namespace talven::i3d {

namespace {

// The texture of a map element's File name, one reference for the caller; null when the scene
// defines no such File (silently) or the texture cannot be loaded (the resource manager logs).
Texture* textureOf(LoadState& s, const char* fileName) {
    const std::string* path = s.filePath(fileName);
    if (!path) return nullptr;
    return static_cast<Texture*>(ResourceManager::instance().getResource(*path, RESOURCE_TEXTURE, true));
}

// The first map of a kind counts; later ones are released again.
void fillSlot(Texture*& slot, Texture* texture) {
    if (!texture) return;
    if (slot) {
        ResourceManager::instance().releaseResource(texture);
        return;
    }
    slot = texture;
}

void readColor(const char* value, float* out, int max, bool& present, int& count) {
    present = value != nullptr;
    count = readFloatList(value, out, max);
}

} // namespace

void startMaterial(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    if (s.inMaterial) LoadState::releaseTextures(s.material);  // an unfinished one: never ended
    s.inMaterial = name != nullptr;
    if (!name) return;
    s.material = MaterialDesc();
    s.material.name = name;
    MaterialDesc& d = s.material;

    int count = 0;
    s.diffuseColor[0] = s.diffuseColor[1] = s.diffuseColor[2] = 0.0f;
    s.diffuseColor[3] = 1.0f;
    readColor(findAttribute(attributes, "diffuseColor"), s.diffuseColor, 4, s.hasDiffuseColor, count);
    s.emissiveColor[0] = s.emissiveColor[1] = s.emissiveColor[2] = 0.0f;
    s.emissiveColor[3] = 1.0f;
    // Three values leave the alpha at 1.
    readColor(findAttribute(attributes, "emissiveColor"), s.emissiveColor, 4, s.hasEmissiveColor, count);

    readFloatList(findAttribute(attributes, "ambientColor"), d.ambientColor, 3);
    d.cosPower = readFloat(findAttribute(attributes, "cosPower"), d.cosPower);
    readFloatList(findAttribute(attributes, "specularColor"), d.specularColor, 3);
    d.alphaBlending = trueOnly(findAttribute(attributes, "alphaBlending"));
    d.emissiveCoeff = readFloat(findAttribute(attributes, "emissiveCoeff"), d.emissiveCoeff);
    d.allowFog = falseOnly(findAttribute(attributes, "allowFog"), true);
    d.allowVolumeFog = trueOnly(findAttribute(attributes, "allowVolumeFog"));
    if (const std::string* shader = s.filePath(findAttribute(attributes, "customShader")))
        d.customShader = MaterialManager::instance().getCustomShader(*shader);
}

void endMaterial(LoadState& s) {
    if (!s.inMaterial) return;
    s.inMaterial = false;
    MaterialDesc& d = s.material;
    // Generated single-colour maps need a device; without one the colours only stay unused.
    if (s.device) {
        if (!d.emissiveMap && s.hasEmissiveColor) d.emissiveMap = getSingleColorTexture(s.emissiveColor, true);
        if (!d.baseMap && s.hasDiffuseColor) d.baseMap = getSingleColorTexture(s.diffuseColor, true);
    }
    Material* material = MaterialManager::instance().getMaterial(d);
    LoadState::releaseTextures(d);  // the material holds its own references
    if (!s.materials.emplace(d.name, material).second) MaterialManager::instance().releaseMaterial(material);
}

void startTexture(LoadState& s, const char** attributes) {
    if (s.inMaterial) fillSlot(s.material.baseMap, textureOf(s, findAttribute(attributes, "name")));
}

void startNormalmap(LoadState& s, const char** attributes) {
    if (!s.inMaterial) return;
    Texture* texture = textureOf(s, findAttribute(attributes, "name"));
    if (texture && !s.material.normalMap)
        s.material.bumpDepth = readFloat(findAttribute(attributes, "bumpDepth"), 1.0f) * 0.035f;
    fillSlot(s.material.normalMap, texture);
}

void startGlossmap(LoadState& s, const char** attributes) {
    if (s.inMaterial) fillSlot(s.material.glossMap, textureOf(s, findAttribute(attributes, "name")));
}

void startEmissivemap(LoadState& s, const char** attributes) {
    if (!s.inMaterial) return;
    Texture* texture = textureOf(s, findAttribute(attributes, "name"));
    if (texture && !falseOnly(findAttribute(attributes, "wrap"), true)) texture->setWrap(false);
    fillSlot(s.material.emissiveMap, texture);
}

void startReflectionmap(LoadState& s, const char** attributes) {
    const char* type = findAttribute(attributes, "type");
    if (!s.inMaterial || !type) return;
    MaterialDesc& d = s.material;
    d.reflectionMap = true;
    d.reflectionCube = std::string(type) == "cube";
    d.reflectionResolution = checkedResolution(readInt(findAttribute(attributes, "resolution"), 256), 256,
                                               "reflection map resolution", "Material " + d.name);
    d.refractiveIndex = readFloat(findAttribute(attributes, "refractiveIndex"), 1.0f);
    d.reflectionBumpScale = readFloat(findAttribute(attributes, "bumpScale"), 0.5f);
    d.reflectionObjectMask = readDecimalMask(findAttribute(attributes, "objectMask"), 0xFFFFFFFFu);
}

void startRefractionmap(LoadState& s, const char** attributes) {
    if (!s.inMaterial) return;
    MaterialDesc& d = s.material;
    d.refractionMap = true;
    d.refractionCoeff = readFloat(findAttribute(attributes, "coeff"), 1.0f);
    d.refractionBumpScale = readFloat(findAttribute(attributes, "bumpScale"), 0.5f);
}

void startDepthBlendmap(LoadState& s, const char** attributes) {
    if (!s.inMaterial) return;
    MaterialDesc& d = s.material;
    d.depthBlendMap = true;
    d.depthBlendResolution = checkedResolution(readInt(findAttribute(attributes, "resolution"), 512), 512,
                                               "depth blend map resolution", "Material " + d.name);
    d.blendDistances[0] = d.blendDistances[1] = d.blendDistances[2] = 0.5f;
    scanFloats(findAttribute(attributes, "blendDistances"), d.blendDistances, 3);
}

void startCustommap(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    if (!s.inMaterial || !name) return;
    Texture* texture = textureOf(s, findAttribute(attributes, "texture"));
    if (!texture) return;
    if (!falseOnly(findAttribute(attributes, "wrap"), true)) texture->setWrap(false);
    // The description logs a refused name or a seventh map; the texture goes back then.
    if (!s.material.addCustomTexture(name, texture)) ResourceManager::instance().releaseResource(texture);
}

void startCustomParameter(LoadState& s, const char** attributes) {
    const char* name = findAttribute(attributes, "name");
    const char* value = findAttribute(attributes, "value");
    if (!s.inMaterial || !name || !value) return;
    float values[4] = {0, 0, 0, 0};
    scanFloats(value, values, 4);
    s.material.addCustomParameter(name, values);
}

} // namespace talven::i3d
