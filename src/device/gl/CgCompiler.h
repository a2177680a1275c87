#pragma once
// The program compile layer: the engine's Cg sources through glslang's HLSL front end (DX9
// compatible, so tex2D stays a 2D lookup) to SPIR-V, then SPIRV-Cross to GLSL 4.10 for separable
// programs. Inputs, varyings and outputs are named and located by their semantics from one table,
// POSITION becomes the built-in position, samplers take the unit of their TEXUNITn semantic, and the
// uniform block of each stage gets its own instance name, from which the device recovers the Cg
// parameter names ("In.viewMatrix").

#include <string>

namespace talven {

struct CompiledProgram {
    bool ok = false;
    std::string glsl;
    std::string listing;  // compiler messages, on failure
};

// The GLSL name prefix of the parameters of a stage ("vs_Global." / "fs_Global.").
const char* uniformInstanceName(bool vertex);

CompiledProgram compileCgProgram(const std::string& source, bool vertex, const std::string& entryPoint);

} // namespace talven
