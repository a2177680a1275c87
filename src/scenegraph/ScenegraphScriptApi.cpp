#include "scenegraph/ScenegraphScriptApi.h"

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/AudioSource.h"
#include "scenegraph/Camera.h"
#include "scenegraph/CharacterSet.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Overlay.h"
#include "scenegraph/Shape.h"
#include "script/ScriptClass.h"
#include "script/ScriptVector.h"

#include <cmath>

namespace talven {

namespace {

using namespace script_types;

// Method dispatch guarantees the class: an object reaching a Node method is a Node, and so on.
Entity* asEntity(void* object) { return static_cast<Entity*>(object); }
Node* asNode(void* object) { return static_cast<Node*>(asEntity(object)); }
ScenegraphNode* asScenegraphNode(void* object) { return static_cast<ScenegraphNode*>(asEntity(object)); }
TransformGroup* asTransformGroup(void* object) { return static_cast<TransformGroup*>(asEntity(object)); }

Node* nodeById(int32_t id) {
    Entity* entity = EntityRegistry::instance().find(id);
    return (entity && (entity->getTypeFlags() & kNodeBit)) ? static_cast<Node*>(entity) : nullptr;
}

// --- Node ---

void nodeGetParent(void* object, ScriptCallFrame& frame) {
    if (Node* parent = asNode(object)->getParent(); parent && parent->isRegistered())
        frame.result(0).setInt(parent->getId());
}

void nodeLink(void* object, ScriptCallFrame& frame) {
    Node* parent = asNode(object);
    Node* child = nodeById(argInt(frame.arg(0)));
    if (!child) return;
    // A node linked below itself would make the tree a loop.
    for (Node* ancestor = parent; ancestor; ancestor = ancestor->getParent()) {
        if (ancestor == child) {
            logWrite("Error: link, can't link node " + child->name() + " below itself\n");
            return;
        }
    }
    parent->addChild(child);
}

void nodeUnlink(void* object, ScriptCallFrame&) { asNode(object)->unlink(); }

void nodeGetNumOfChildren(void* object, ScriptCallFrame& frame) { frame.result(0).setInt(asNode(object)->getNumChildren()); }

void nodeGetChildAt(void* object, ScriptCallFrame& frame) {
    if (Node* child = asNode(object)->getChildAt(argInt(frame.arg(0)))) frame.result(0).setInt(child->getId());
}

void nodeGetChild(void* object, ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    Node* child = name ? asNode(object)->findChild(name) : nullptr;
    frame.result(0).setInt(child ? child->getId() : 0);
}

void nodeGetName(void* object, ScriptCallFrame& frame) { frame.result(0).setString(asNode(object)->name().c_str()); }

void nodeSetName(void* object, ScriptCallFrame& frame) {
    if (const char* name = argString(frame.arg(0))) asNode(object)->setName(name);
}

void nodeRemoveChildAt(void* object, ScriptCallFrame& frame) {
    Node* node = asNode(object);
    if (Node* child = node->getChildAt(argInt(frame.arg(0)))) child->unlink();
}

// --- ScenegraphNode ---

void sgSetEnabled(void* object, ScriptCallFrame& frame) { asScenegraphNode(object)->enabled = argBool(frame.arg(0)); }
void sgIsEnabled(void* object, ScriptCallFrame& frame) { frame.result(0).setBool(asScenegraphNode(object)->enabled); }
void sgSetCullOverride(void* object, ScriptCallFrame& frame) {
    asScenegraphNode(object)->cullOverride = argBool(frame.arg(0));
}
void sgGetCullOverride(void* object, ScriptCallFrame& frame) {
    frame.result(0).setBool(asScenegraphNode(object)->cullOverride);
}

// --- TransformGroup ---

void tgSetTranslation(void* object, ScriptCallFrame& frame) { asTransformGroup(object)->setTranslation(argVector(frame, 0)); }
void tgGetTranslation(void* object, ScriptCallFrame& frame) { setVectorResult(frame, asTransformGroup(object)->getTranslation()); }
void tgGetWorldTranslation(void* object, ScriptCallFrame& frame) {
    setVectorResult(frame, row(asTransformGroup(object)->getWorldMatrix(), 3));
}
void tgLocalToWorld(void* object, ScriptCallFrame& frame) {
    setVectorResult(frame, transformPoint(argVector(frame, 0), asTransformGroup(object)->getWorldMatrix()));
}
void tgLocalDirectionToWorld(void* object, ScriptCallFrame& frame) {
    setVectorResult(frame, transformDirection(argVector(frame, 0), asTransformGroup(object)->getWorldMatrix()));
}
void tgWorldToLocal(void* object, ScriptCallFrame& frame) {
    Matrix4x4 inverse;
    inverseAffine(asTransformGroup(object)->getWorldMatrix(), &inverse);
    setVectorResult(frame, transformPoint(argVector(frame, 0), inverse));
}
void tgWorldDirectionToLocal(void* object, ScriptCallFrame& frame) {
    Matrix4x4 inverse;
    inverseAffine(asTransformGroup(object)->getWorldMatrix(), &inverse);
    setVectorResult(frame, transformDirection(argVector(frame, 0), inverse));
}
void tgSetRotation(void* object, ScriptCallFrame& frame) { asTransformGroup(object)->setRotation(argVector(frame, 0)); }
void tgGetRotation(void* object, ScriptCallFrame& frame) { setVectorResult(frame, asTransformGroup(object)->getRotation()); }
void tgGetWorldRotation(void* object, ScriptCallFrame& frame) {
    Matrix4x4 axes = asTransformGroup(object)->getWorldMatrix();
    for (int i = 0; i < 3; ++i) setRow(axes, i, normalize(row(axes, i)));
    setVectorResult(frame, extractEuler(axes));
}
void tgSetDirection(void* object, ScriptCallFrame& frame) {
    asTransformGroup(object)->setDirection(argVector(frame, 0), argVector(frame, 3));
}
void tgSetScale(void* object, ScriptCallFrame& frame) {
    TransformGroup* node = asTransformGroup(object);
    const Vector3 scale = argVector(frame, 0);
    // A scaled dynamic body is refused when its actor is built; the node still takes the scale.
    const uint32_t physics = node->physicsFlags();
    if ((physics & PO_RIGID_BODY) && (physics & PO_DYNAMIC) && (scale.x != 1.0f || scale.y != 1.0f || scale.z != 1.0f))
        logWrite("Error: setScale, scale is not allowed for dynamic objects\n");
    node->setScale(scale);
}
void tgGetScale(void* object, ScriptCallFrame& frame) { setVectorResult(frame, asTransformGroup(object)->getScale()); }
void tgSetVisibility(void* object, ScriptCallFrame& frame) { asTransformGroup(object)->visibility = argBool(frame.arg(0)); }
void tgGetVisibility(void* object, ScriptCallFrame& frame) { frame.result(0).setBool(asTransformGroup(object)->visibility); }
void tgSetInheritTransform(void* object, ScriptCallFrame& frame) {
    asTransformGroup(object)->setInheritTransform(argBool(frame.arg(0)));
}

void tgGetUserAttribute(void* object, ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    if (!name) return;
    auto& attributes = asTransformGroup(object)->userAttributes;
    auto it = attributes.find(name);
    if (it == attributes.end()) return;
    const UserAttributeValue& value = it->second;
    switch (value.type) {
    case UserAttributeValue::Boolean: frame.result(0).setBool(value.boolValue); break;
    case UserAttributeValue::Integer: frame.result(0).setInt(value.intValue); break;
    case UserAttributeValue::Float: frame.result(0).setFloat(value.floatValue); break;
    case UserAttributeValue::String: frame.result(0).setString(value.text.c_str()); break;
    default: break;  // script callbacks are the loader's business
    }
}

void tgSetUserAttribute(void* object, ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    const char* typeName = argString(frame.arg(1));
    if (!name || !typeName) return;
    const std::string type = typeName;
    if (type != "Integer" && type != "Float" && type != "String" && type != "Boolean") return;
    UserAttributeValue& value = asTransformGroup(object)->userAttributes[name];
    const ScriptValue& given = frame.arg(2);
    value.text.clear();
    if (type == "Boolean") {
        value.type = UserAttributeValue::Boolean;
        value.boolValue = argBool(given);
    } else if (type == "Integer") {
        value.type = UserAttributeValue::Integer;
        value.intValue = argInt(given);  // a fractional number is truncated
    } else if (type == "Float") {
        value.type = UserAttributeValue::Float;
        value.floatValue = argFloat(given);
    } else {
        value.type = UserAttributeValue::String;
        if (const char* text = argString(given)) value.text = text;
    }
}

// --- Light ---

LightSource* asLight(void* object) { return static_cast<LightSource*>(asEntity(object)); }
void lightGetDiffuse(void* object, ScriptCallFrame& frame) {
    const float* c = asLight(object)->diffuseColor;
    setVectorResult(frame, {c[0], c[1], c[2]});
}
void lightSetDiffuse(void* object, ScriptCallFrame& frame) {
    for (int i = 0; i < 3; ++i) asLight(object)->diffuseColor[i] = argFloat(frame.arg(i));
}
void lightGetSpecular(void* object, ScriptCallFrame& frame) {
    const float* c = asLight(object)->specularColor;
    setVectorResult(frame, {c[0], c[1], c[2]});
}
void lightSetSpecular(void* object, ScriptCallFrame& frame) {
    for (int i = 0; i < 3; ++i) asLight(object)->specularColor[i] = argFloat(frame.arg(i));
}
void lightGetRange(void* object, ScriptCallFrame& frame) { frame.result(0).setFloat(asLight(object)->range); }
void lightSetRange(void* object, ScriptCallFrame& frame) { asLight(object)->setRange(argFloat(frame.arg(0))); }

// --- Camera ---

void cameraAim(void* object, ScriptCallFrame& frame) {
    static_cast<Camera*>(asEntity(object))
        ->aim(argVector(frame, 0), argFloat(frame.arg(3)), argFloat(frame.arg(4)), argFloat(frame.arg(5)));
}

void* createCamera(ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    return static_cast<Entity*>(new Camera(name ? name : "", argFloat(frame.arg(1)), argFloat(frame.arg(2)),
                                           argFloat(frame.arg(3))));
}

void* createTransformGroup(ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    return static_cast<Entity*>(new TransformGroup(name ? name : ""));
}

// --- Shape ---

void shapeGetGeometry(void* object, ScriptCallFrame& frame) {
    Entity* entity = asEntity(object);
    int32_t id = 0;
    if (entity->getTypeFlags() & kShapeBit) {
        Geometry* geometry = static_cast<Shape*>(static_cast<Node*>(entity))->geometry();
        if (geometry && geometry->isRegistered()) id = geometry->getId();
    }
    frame.result(0).setInt(id);
}

void shapeSetShaderParameter(void* object, ScriptCallFrame& frame) {
    Entity* entity = asEntity(object);
    const char* name = argString(frame.arg(0));
    if (!(entity->getTypeFlags() & kShapeBit) || !name) return;
    auto* shape = static_cast<Shape*>(static_cast<Node*>(entity));
    shape->setShaderParameter(name, argFloat(frame.arg(1)), argFloat(frame.arg(2)), argFloat(frame.arg(3)),
                              argFloat(frame.arg(4)));
}

// --- AudioSource ---

void audioGetSample(void* object, ScriptCallFrame& frame) {
    frame.result(0).setInt(static_cast<AudioSource*>(asEntity(object))->sampleId());
}

void* createAudioSource(ScriptCallFrame& frame) {
    // name, sample file, range, inner range, volume, loops.
    const char* name = argString(frame.arg(0));
    const char* file = argString(frame.arg(1));
    return static_cast<Entity*>(new AudioSource(name ? name : "", file ? file : "", argFloat(frame.arg(2)),
                                                argFloat(frame.arg(3)), argFloat(frame.arg(4)), argInt(frame.arg(5))));
}

// --- Overlay ---

Overlay* asOverlay(void* object) { return static_cast<Overlay*>(asEntity(object)); }
void overlaySetColor(void* object, ScriptCallFrame& frame) {
    asOverlay(object)->setColor(argFloat(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2)),
                                argFloat(frame.arg(3)));
}
void overlaySetUVs(void* object, ScriptCallFrame& frame) {
    float uvs[8];
    for (int i = 0; i < 8; ++i) uvs[i] = argFloat(frame.arg(i));
    asOverlay(object)->setUVs(uvs);
}
void overlayRender(void* object, ScriptCallFrame& frame) {
    IRenderDevice* device = getRenderDevice();
    IRenderWindow* window = device->getWindow();
    if (!window) return;
    asOverlay(object)->render(*device, argFloat(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2)),
                              argFloat(frame.arg(3)), window->getWidth(), window->getHeight());
}

void* createOverlay(ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    const char* file = argString(frame.arg(1));
    if (!file) return nullptr;
    Resource* texture = ResourceManager::instance().getResource(file, RESOURCE_TEXTURE, true);
    if (!texture) return nullptr;
    return static_cast<Entity*>(
        new Overlay(name ? name : "", static_cast<Texture*>(texture), 0.1f, 0.1f, 0.2f, 0.2f, 0.0f, 0.0f, 1.0f, 1.0f));
}

// --- CharacterSet ---

CharacterSet* asCharacterSet(void* object) { return static_cast<CharacterSet*>(asEntity(object)); }

void tgGetAnimCharacterSet(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asTransformGroup(object)->characterSet();
    frame.result(0).setInt(set ? set->getId() : 0);
}

// The playback track named by argument `at`; -1 with a logged error when it names none of the four,
// so that no call reads or writes past them.
int animTrack(const CharacterSet& set, ScriptCallFrame& frame, int at, const char* method) {
    const int track = argInt(frame.arg(at));
    if (track >= 0 && track < CharacterSet::kNumTracks) return track;
    logWrite(std::string("Error: ") + method + ", invalid animation track " + std::to_string(track) +
             " of character set " + set.name() + "\n");
    return -1;
}

void csEnableAnimTrack(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "enableAnimTrack"); t >= 0) set->trackEnabled[t] = true;
}

void csDisableAnimTrack(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "disableAnimTrack"); t >= 0) set->trackEnabled[t] = false;
}

void csIsAnimTrackEnabled(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "isAnimTrackEnabled"); t >= 0) frame.result(0).setBool(set->trackEnabled[t]);
}

void csSetAnimTrackSpeedScale(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "setAnimTrackSpeedScale"); t >= 0)
        set->trackSpeedScale[t] = argFloat(frame.arg(1));
}

void csSetAnimTrackLoopState(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "setAnimTrackLoopState"); t >= 0) set->trackLoop[t] = argBool(frame.arg(1));
}

void csSetAnimTrackTime(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "setAnimTrackTime"); t >= 0) set->trackTime[t] = argFloat(frame.arg(1));
}

void csGetAnimTrackTime(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "getAnimTrackTime"); t >= 0) frame.result(0).setFloat(set->trackTime[t]);
}

void csGetAnimClipDuration(void* object, ScriptCallFrame& frame) {
    const CharacterSet* set = asCharacterSet(object);
    const int clip = argInt(frame.arg(0));
    const bool valid = clip >= 0 && size_t(clip) < set->clips().size();
    frame.result(0).setFloat(valid ? set->clips()[size_t(clip)]->duration : 0.0f);
}

void csSetAnimTrackBlendWeight(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "setAnimTrackBlendWeight"); t >= 0)
        set->trackBlendWeight[t] = argFloat(frame.arg(1));
}

void csGetAnimTrackBlendWeight(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "getAnimTrackBlendWeight"); t >= 0)
        frame.result(0).setFloat(set->trackBlendWeight[t]);
}

void csGetAnimClipIndex(void* object, ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    frame.result(0).setInt(name ? asCharacterSet(object)->getClipIndex(name) : -1);
}

void csAssignAnimTrackClip(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    const int t = animTrack(*set, frame, 0, "assignAnimTrackClip");
    if (t < 0) return;
    const int clip = argInt(frame.arg(1));
    if (clip < 0 || size_t(clip) >= set->clips().size()) {
        logWrite("Error: assignAnimTrackClip, invalid clip index " + std::to_string(clip) + " of character set " +
                 set->name() + " (it has " + std::to_string(set->clips().size()) + " clips)\n");
        return;
    }
    set->trackClipIndex[t] = clip;
    set->trackClipAssigned[t] = true;
}

void csIsAnimTrackClipAssigned(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "isAnimTrackClipAssigned"); t >= 0)
        frame.result(0).setBool(set->trackClipAssigned[t]);
}

void csGetAnimTrackAssignedClip(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "getAnimTrackAssignedClip"); t >= 0)
        frame.result(0).setInt(set->trackClipIndex[t]);
}

void csClearAnimTrackClip(void* object, ScriptCallFrame& frame) {
    CharacterSet* set = asCharacterSet(object);
    if (int t = animTrack(*set, frame, 0, "clearAnimTrackClip"); t >= 0) set->trackClipAssigned[t] = false;
}

void csGetAnimNumOfClips(void* object, ScriptCallFrame& frame) {
    frame.result(0).setInt(int(asCharacterSet(object)->clips().size()));
}

Class* addClass(const char* name, ClassFactory factory, const char* parent) {
    ClassRegistry& registry = ClassRegistry::instance();
    return registry.add(std::make_unique<Class>(name, factory, registry.find(parent)));
}

} // namespace

void registerScenegraphScriptClasses() {
    Class* node = addClass("Node", nullptr, "Entity");
    node->addMethod("getParent", nodeGetParent, {}, {kInt});
    node->addMethod("link", nodeLink, {kInt}, {});
    node->addMethod("unlink", nodeUnlink, {}, {});
    node->addMethod("getNumOfChildren", nodeGetNumOfChildren, {}, {kInt});
    node->addMethod("getChildAt", nodeGetChildAt, {kInt}, {kInt});
    node->addMethod("getChild", nodeGetChild, {kString}, {kInt});
    node->addMethod("getName", nodeGetName, {}, {kString});
    node->addMethod("setName", nodeSetName, {kString}, {});
    node->addMethod("removeChildAt", nodeRemoveChildAt, {kInt}, {});

    Class* sg = addClass("ScenegraphNode", nullptr, "Node");
    sg->addMethod("setEnabled", sgSetEnabled, {kBool}, {});
    sg->addMethod("isEnabled", sgIsEnabled, {}, {kBool});
    sg->addMethod("setCullOverride", sgSetCullOverride, {kBool}, {});
    sg->addMethod("getCullOverride", sgGetCullOverride, {}, {kBool});

    addClass("RawTransformGroup", nullptr, "ScenegraphNode");

    Class* tg = addClass("TransformGroup", createTransformGroup, "RawTransformGroup");
    tg->addMethod("setTranslation", tgSetTranslation, {kFloat, kFloat, kFloat}, {});
    tg->addMethod("getTranslation", tgGetTranslation, {}, {kFloat, kFloat, kFloat});
    tg->addMethod("getWorldTranslation", tgGetWorldTranslation, {}, {kFloat, kFloat, kFloat});
    tg->addMethod("localToWorld", tgLocalToWorld, {kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat});
    tg->addMethod("localDirectionToWorld", tgLocalDirectionToWorld, {kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat});
    tg->addMethod("worldToLocal", tgWorldToLocal, {kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat});
    tg->addMethod("worldDirectionToLocal", tgWorldDirectionToLocal, {kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat});
    tg->addMethod("setRotation", tgSetRotation, {kFloat, kFloat, kFloat}, {});
    tg->addMethod("getRotation", tgGetRotation, {}, {kFloat, kFloat, kFloat});
    tg->addMethod("getWorldRotation", tgGetWorldRotation, {}, {kFloat, kFloat, kFloat});
    tg->addMethod("setDirection", tgSetDirection, {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat}, {});
    tg->addMethod("setScale", tgSetScale, {kFloat, kFloat, kFloat}, {});
    tg->addMethod("getScale", tgGetScale, {}, {kFloat, kFloat, kFloat});
    tg->addMethod("setVisibility", tgSetVisibility, {kBool}, {});
    tg->addMethod("getVisibility", tgGetVisibility, {}, {kBool});
    tg->addMethod("setInheritTransform", tgSetInheritTransform, {kBool}, {});
    tg->addMethod("getUserAttribute", tgGetUserAttribute, {kString}, {kAny});
    tg->addMethod("setUserAttribute", tgSetUserAttribute, {kString, kString, kAny}, {});
    tg->addMethod("getAnimCharacterSet", tgGetAnimCharacterSet, {}, {kInt});

    Class* light = addClass("Light", nullptr, "TransformGroup");
    light->addMethod("getLightDiffuseColor", lightGetDiffuse, {}, {kFloat, kFloat, kFloat});
    light->addMethod("setLightDiffuseColor", lightSetDiffuse, {kFloat, kFloat, kFloat}, {});
    light->addMethod("getLightSpecularColor", lightGetSpecular, {}, {kFloat, kFloat, kFloat});
    light->addMethod("setLightSpecularColor", lightSetSpecular, {kFloat, kFloat, kFloat}, {});
    light->addMethod("getLightRange", lightGetRange, {}, {kFloat});
    light->addMethod("setLightRange", lightSetRange, {kFloat}, {});

    Class* camera = addClass("Camera", createCamera, "TransformGroup");
    camera->addMethod("aimCamera", cameraAim, {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat}, {});

    Class* shape = addClass("Shape", nullptr, "TransformGroup");
    shape->addMethod("getGeometry", shapeGetGeometry, {}, {kInt});
    shape->addMethod("setShaderParameter", shapeSetShaderParameter, {kString, kFloat, kFloat, kFloat, kFloat}, {});

    Class* audio = addClass("AudioSource", createAudioSource, "TransformGroup");
    audio->addMethod("getAudioSourceSample", audioGetSample, {}, {kInt});

    Class* overlay = addClass("Overlay", createOverlay, "Entity");
    overlay->addMethod("setOverlayColor", overlaySetColor, {kFloat, kFloat, kFloat, kFloat}, {});
    overlay->addMethod("setOverlayUVs", overlaySetUVs,
                       {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat}, {});
    overlay->addMethod("renderOverlay", overlayRender, {kFloat, kFloat, kFloat, kFloat}, {});

    Class* cs = addClass("CharacterSet", nullptr, "Entity");
    cs->addMethod("enableAnimTrack", csEnableAnimTrack, {kInt}, {});
    cs->addMethod("disableAnimTrack", csDisableAnimTrack, {kInt}, {});
    cs->addMethod("isAnimTrackEnabled", csIsAnimTrackEnabled, {kInt}, {kBool});
    cs->addMethod("setAnimTrackSpeedScale", csSetAnimTrackSpeedScale, {kInt, kFloat}, {});
    cs->addMethod("setAnimTrackLoopState", csSetAnimTrackLoopState, {kInt, kBool}, {});
    cs->addMethod("setAnimTrackTime", csSetAnimTrackTime, {kInt, kFloat}, {});
    cs->addMethod("getAnimTrackTime", csGetAnimTrackTime, {kInt}, {kFloat});
    cs->addMethod("getAnimClipDuration", csGetAnimClipDuration, {kInt}, {kFloat});
    cs->addMethod("setAnimTrackBlendWeight", csSetAnimTrackBlendWeight, {kInt, kFloat}, {});
    cs->addMethod("getAnimTrackBlendWeight", csGetAnimTrackBlendWeight, {kInt}, {kFloat});
    cs->addMethod("getAnimClipIndex", csGetAnimClipIndex, {kString}, {kInt});
    cs->addMethod("assignAnimTrackClip", csAssignAnimTrackClip, {kInt, kInt}, {});
    cs->addMethod("isAnimTrackClipAssigned", csIsAnimTrackClipAssigned, {kInt}, {kBool});
    cs->addMethod("getAnimTrackAssignedClip", csGetAnimTrackAssignedClip, {kInt}, {kInt});
    cs->addMethod("clearAnimTrackClip", csClearAnimTrackClip, {kInt}, {});
    cs->addMethod("getAnimNumOfClips", csGetAnimNumOfClips, {}, {kInt});
}

} // namespace talven
