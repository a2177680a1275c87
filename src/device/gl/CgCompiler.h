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

// Gives every cast of an integer or bool literal to a floating-point matrix type an inner scalar
// cast ("(float4x4)0" becomes "(float4x4)(float)0"): the front end folds the former into a matrix
// it never fills. Applied by compileCgProgram.
std::string castIntegerMatrixConstants(std::string source);

CompiledProgram compileCgProgram(const std::string& source, bool vertex, const std::string& entryPoint);

} // namespace talven
