#pragma once
// What the scene graph knows of a shape's materials: they are shared and counted, and scripts set
// shader parameters on them through their shapes. The renderer's Material implements it; the scene
// graph sees no more of a material, which keeps it below the renderer.

#include "base/RefCounted.h"

#include <string>

namespace talven {

class ShapeMaterial : public RefCounted {
public:
    // A per-material shader parameter by its target name ("In." names).
    virtual void setShaderParameter(const std::string& name, float x, float y, float z, float w) = 0;
};

} // namespace talven
