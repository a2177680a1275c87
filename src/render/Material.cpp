#include "render/Material.h"

namespace talven {

void Material::setShaderParameter(const std::string&, float, float, float, float) {
    // Materials without a shader have no parameters to set.
}

} // namespace talven
