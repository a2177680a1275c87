#pragma once
// Shader cache files: one compiled program per small XML file, so a later run loads the program
// without going through the Cg compile layer again. A file holds the GLSL text our compile layer
// produced, the parameter register table (ordered by name) and the sampler names in the compiler's
// unit order:
//
//   <?xml version="1.0" encoding="iso-8859-1"?>
//
//   <ShaderCache>
//     <ShaderCode type="glsl">
//   <![CDATA[...GLSL...]]>
//     </ShaderCode>
//
//     <Parameters>
//       <Parameter name="In.viewMatrix" index="0"/>
//     </Parameters>
//
//     <Samplers>
//       <Sampler name="In.samplers.baseMap"/>
//     </Samplers>
//
//   </ShaderCache>
//
// The file name (chosen by the ShaderBuilder) carries the digest of the preprocessed source, the
// device's program capabilities and the compile layer's version, so a file is only ever offered to
// the translator that wrote it. The code type is checked all the same: files holding anything but
// GLSL (for instance assembly from an older toolchain) are refused.

#include <string>
#include <vector>

namespace talven {

class File;
class IRenderDevice;
class IShaderObject;
class Shader;
struct LightCounts;

class ShaderCache {
public:
    static constexpr const char* kCodeType = "glsl";

    // Fills shader from an open cache file; any program the shader held is released first. The
    // fragment program also records which of customSamplers it samples. False on any failure; only
    // a wrong code type ("Error: invalid shader code type\n") and a parameter index that is not one
    // of the stage's registers ("Error: invalid shader parameter index '<index>' of '<name>'\n") are
    // logged here, the caller reports the rest with the file's path.
    static bool loadProgram(IRenderDevice& device, File* file, const std::string& path, bool isVertex,
                            const std::vector<std::string>& customSamplers, const LightCounts& lights,
                            Shader& shader);

    // Writes the cache file for a freshly compiled shader; programText is the device's text of that
    // compile. The file appears complete or not at all (written aside, then renamed). False, without
    // a message, when it cannot be written: the next run simply compiles again.
    static bool saveProgram(const Shader& shader, const std::string& path, const std::string& programText);

    // The file's content for a program and its text.
    static std::string fileText(const IShaderObject& program, const std::string& programText);
};

} // namespace talven
