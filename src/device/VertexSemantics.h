#pragma once
// One table of vertex-input and varying locations by semantic, shared by the vertex declarations
// and the program compiler, so attributes and program inputs always meet.

#include <string>
#include <string_view>

namespace talven {

// Generic attribute location of a vertex element (usage VEU_*, usage index); -1 when there is none.
int vertexAttributeLocation(int usage, int usageIndex);
// The same for a program's input semantic ("POSITION", "TEXCOORD3", ...).
int vertexAttributeLocation(std::string_view semantic);
// Location of a varying between the stages by its semantic; -1 for semantics that are no varyings.
int varyingLocation(std::string_view semantic);

} // namespace talven
