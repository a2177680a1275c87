#pragma once
// A surface description shared by shapes and counted: shader features, textures and parameters.
// Shapes hold one reference per entry of their material list.

#include "base/Entity.h"
#include "base/RefCounted.h"

#include <string>

namespace talven {

class Material : public Entity, public RefCounted {
public:
    explicit Material(const std::string& name) : Entity(name, false) {}
    const char* getClassName() const override { return "Entity"; }

    // A per-material shader parameter ("In." prefix added by the shader side).
    virtual void setShaderParameter(const std::string& name, float x, float y, float z, float w);
};

} // namespace talven
