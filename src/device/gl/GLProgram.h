#pragma once
// A separable GL program of one stage behind IShaderObject. Every parameter owns a contiguous range
// of four-float registers; the program keeps a mirror of its registers and uploads the changed ones
// before a draw, so callers work with register indices as with assembly programs.

#include "device/IRenderDevice.h"

#include <epoxy/gl.h>

#include <string>
#include <vector>

namespace talven {

class GLShaderParameters final : public IShaderParameters {
public:
    explicit GLShaderParameters(int registers) : values_(size_t(registers) * 4, 0.0f), set_(size_t(registers), false) {}
    int getSize() const override { return static_cast<int>(set_.size()); }
    void setParameter(int index, const float value[4]) override;
    void setParameterRows(int index, const Matrix4x4& matrix, int rows) override;
    void setMatrix(int index, const Matrix4x4& matrix) override;
    bool isSet(int index) const override { return index >= 0 && index < getSize() && set_[size_t(index)]; }
    const float* get(int index) const override { return values_.data() + size_t(index) * 4; }
    void clear() override;

private:
    std::vector<float> values_;
    std::vector<bool> set_;
};

class GLProgram final : public IShaderObject {
public:
    // Builds and links the program from GLSL text; check valid() and infoLog().
    GLProgram(int stage, const std::string& glsl);
    ~GLProgram() override;

    bool valid() const { return program_ != 0; }
    const std::string& infoLog() const { return infoLog_; }
    GLuint name() const { return program_; }

    int getParameterIndex(const std::string& name) const override;
    IShaderParameters* createParameterBlock() override { return new GLShaderParameters(registerCount_); }
    void setParameterTable(const std::vector<ProgramParameter>& parameters) override;
    void setSamplerNames(const std::vector<std::string>& names) override { samplerNames_ = names; }
    const std::vector<ProgramParameter>& parameters() const override { return table_; }
    const std::vector<std::string>& samplerNames() const override { return samplerNames_; }
    int stage() const override { return stage_; }

    int registerCount() const { return registerCount_; }
    // The value a register holds now (four floats); index must be below registerCount().
    const float* registerValue(int index) const { return registers_.data() + size_t(index) * 4; }
    // Register writes; out-of-range indices are ignored.
    void setRegister(int index, const float value[4]);
    void applyBlock(const IShaderParameters& block);
    // Sends the changed parameters to GL.
    void upload();

private:
    struct Uniform {
        std::string name;      // Cg name; arrays end in "[0]"
        GLint location;
        GLenum type;
        int arraySize;
        int registersPerElement;
        int firstRegister = -1;
        bool dirty = true;
    };
    void discoverUniforms();
    void assignRegisters();

    int stage_;
    GLuint program_ = 0;
    std::string infoLog_;
    std::vector<Uniform> uniforms_;
    std::vector<ProgramParameter> table_;
    std::vector<std::string> samplerNames_;
    std::vector<float> registers_;
    std::vector<int> registerOwner_;  // register -> uniform index
    std::vector<float> scratch_;
    int registerCount_ = 0;
    bool anyDirty_ = true;
};

} // namespace talven
