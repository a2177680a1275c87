#include "main/CloneScriptApi.h"

#include "base/Log.h"
#include "physics/Physics.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "scenegraph/Clone.h"
#include "scenegraph/Node.h"
#include "script/ScriptClass.h"

namespace talven {

namespace {

using namespace script_types;

void tgClone(void* object, ScriptCallFrame& frame) {
    // Method dispatch guarantees a TransformGroup.
    auto* source = static_cast<TransformGroup*>(static_cast<Entity*>(object));
    const bool linkToParent = argBool(frame.arg(0));
    TransformGroup* copy = cloneTree(*source);
    if (!copy) {
        logWrite("Error: clone, node " + source->name() + " could not be copied\n");
        return;
    }
    // Like a loaded subtree, the copy's bodies and joints are made by the next physics update.
    if (hasPhysicsContext()) getPhysicsContext()->registerSubtree(*copy);
    if (linkToParent) {
        if (Node* parent = source->getParent()) {
            parent->addChild(copy);
        } else {
            logWrite("Error: clone, node " + source->name() + " has no parent; the copy is left unlinked\n");
        }
    }
    frame.result(0).setInt(copy->getId());
}

} // namespace

void registerCloneScriptMethods() {
    if (Class* tg = ClassRegistry::instance().find("TransformGroup"))
        tg->addMethod("clone", tgClone, {kBool}, {kInt});
}

} // namespace talven
