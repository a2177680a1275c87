/*
 * Turns a linked separable program's active uniforms into a flat file of four-float registers,
 * used the way assembly programs use their constants. The constructor compiles and links the GLSL.
 * discoverUniforms then collects the Cg parameters found under the stage's instance prefix, plus
 * the sampler names in unit order. assignRegisters gives each parameter a contiguous register
 * range in name order, or setParameterTable imposes the indices a cache recorded. setRegister and
 * applyBlock write the register mirror and mark the owning uniform dirty. upload then repacks each
 * dirty uniform from its registers and sends it with glProgramUniform*. GLShaderParameters is a
 * standalone register block with per-register set flags, which applyBlock copies from.
 */
#include "device/gl/GLProgram.h"

#include "base/Math.h"
#include "device/gl/CgCompiler.h"

#include <algorithm>
#include <cstring>

namespace talven {

namespace {

// How one GL uniform type maps onto registers. For example, GL_FLOAT_MAT3x4 has columns 3 and rows
// 4, so each element takes three registers and uses four floats of each.
struct TypeShape {
    GLenum type;
    int columns;  // registers per element: one per column (a Cg row)
    int rows;     // floats used in each register
    bool integer;
};

// The non-sampler uniform types the register mapping supports. shapeOf returns null for any other
// type, and discoverUniforms then leaves that uniform out.
constexpr TypeShape kTypes[] = {
    {GL_FLOAT, 1, 1, false},          {GL_FLOAT_VEC2, 1, 2, false},     {GL_FLOAT_VEC3, 1, 3, false},
    {GL_FLOAT_VEC4, 1, 4, false},     {GL_INT, 1, 1, true},             {GL_INT_VEC2, 1, 2, true},
    {GL_INT_VEC3, 1, 3, true},        {GL_INT_VEC4, 1, 4, true},        {GL_BOOL, 1, 1, true},
    {GL_BOOL_VEC2, 1, 2, true},       {GL_BOOL_VEC3, 1, 3, true},       {GL_BOOL_VEC4, 1, 4, true},
    {GL_FLOAT_MAT2, 2, 2, false},     {GL_FLOAT_MAT3, 3, 3, false},     {GL_FLOAT_MAT4, 4, 4, false},
    {GL_FLOAT_MAT2x3, 2, 3, false},   {GL_FLOAT_MAT2x4, 2, 4, false},   {GL_FLOAT_MAT3x2, 3, 2, false},
    {GL_FLOAT_MAT3x4, 3, 4, false},   {GL_FLOAT_MAT4x2, 4, 2, false},   {GL_FLOAT_MAT4x3, 4, 3, false},
};

// A linear search over the small table; the result points into kTypes, so it stays valid for the
// program's lifetime.
const TypeShape* shapeOf(GLenum type) {
    for (const TypeShape& shape : kTypes)
        if (shape.type == type) return &shape;
    return nullptr;
}

// Sampler uniforms get texture units and sampler names, not registers.
bool isSampler(GLenum type) {
    switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_1D_SHADOW: return true;
    default: return false;
    }
}

} // namespace

// --- parameter blocks ---

void GLShaderParameters::setParameter(int index, const float value[4]) {
    // An out-of-range index is ignored. Register i occupies floats 4*i to 4*i+3 of values_, and
    // its set flag makes applyBlock copy it.
    if (index < 0 || index >= getSize()) return;
    std::memcpy(values_.data() + size_t(index) * 4, value, 4 * sizeof(float));
    set_[size_t(index)] = true;
}

// Row r of the matrix (m[r*4] onward) goes into register index+r, with at most four rows. Rows
// that land past getSize() are dropped by setParameter.
void GLShaderParameters::setParameterRows(int index, const Matrix4x4& matrix, int rows) {
    for (int r = 0; r < rows && r < 4; ++r) setParameter(index + r, &matrix.m[r * 4]);
}

// The transpose makes register index+r receive column r of the given matrix, not row r.
void GLShaderParameters::setMatrix(int index, const Matrix4x4& matrix) {
    const Matrix4x4 t = transpose(matrix);
    setParameterRows(index, t, 4);
}

// After clear no register is flagged as set, so applyBlock copies nothing from this block until
// new values are written.
void GLShaderParameters::clear() {
    std::fill(values_.begin(), values_.end(), 0.0f);
    std::fill(set_.begin(), set_.end(), false);
}

// --- programs ---

GLProgram::GLProgram(int stage, const std::string& glsl) : stage_(stage) {
    // glCreateShaderProgramv compiles, links and marks the program separable in one call. A
    // compile error shows up as a failed link status, with the messages in the program's info log.
    const char* text = glsl.c_str();
    const GLuint program = glCreateShaderProgramv(stage == PROGRAM_VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, 1, &text);
    if (!program) {
        infoLog_ = "could not create a program object";
        return;
    }
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminating null, so a length of 1 means an empty log.
    if (length > 1) {
        infoLog_.resize(size_t(length));
        glGetProgramInfoLog(program, length, nullptr, infoLog_.data());
        // Trims the string to the text GL actually wrote, dropping the trailing null and any
        // unused space.
        infoLog_.resize(std::strlen(infoLog_.c_str()));
    }
    // On failure program_ stays 0, so valid() is false, while infoLog_ keeps the messages for the
    // caller.
    if (!linked) {
        glDeleteProgram(program);
        return;
    }
    program_ = program;
    // discoverUniforms must run first: assignRegisters walks the uniforms_ list it fills.
    discoverUniforms();
    assignRegisters();
}

GLProgram::~GLProgram() {
    if (program_) glDeleteProgram(program_);
}

void GLProgram::discoverUniforms() {
    // Uniforms named under the stage's block instance name plus a dot are the Cg parameters; the
    // rest of the name becomes the Cg parameter name.
    const std::string prefix = std::string(uniformInstanceName(stage_ == PROGRAM_VERTEX)) + ".";
    GLint count = 0;
    glGetProgramInterfaceiv(program_, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    std::vector<std::pair<int, std::string>> samplers;
    // GL truncates longer names to fit this buffer.
    char name[512];
    for (GLint i = 0; i < count; ++i) {
        glGetProgramResourceName(program_, GL_UNIFORM, GLuint(i), sizeof name, nullptr, name);
        const GLenum properties[3] = {GL_TYPE, GL_ARRAY_SIZE, GL_LOCATION};
        GLint values[3] = {0, 0, -1};
        glGetProgramResourceiv(program_, GL_UNIFORM, GLuint(i), 3, properties, 3, nullptr, values);
        const GLenum type = GLenum(values[0]);
        // A uniform without a location cannot be set with glProgramUniform, so it is skipped.
        if (values[2] < 0) continue;
        if (isSampler(type)) {
            GLint unit = 0;
            // The sampler's unit is already stored in the program, so reading the uniform's value
            // gives the unit it samples from.
            glGetUniformiv(program_, values[2], &unit);
            samplers.emplace_back(unit, std::string("In.samplers.") + name);
            continue;
        }
        const TypeShape* shape = shapeOf(type);
        std::string cgName = name;
        if (cgName.rfind(prefix, 0) != 0 || !shape) continue;  // not one of the Cg parameters
        cgName.erase(0, prefix.size());
        // GL reports an array size of 1 for non-arrays; max keeps it at least 1. Each element
        // takes one register per column of its shape.
        uniforms_.push_back({cgName, values[2], type, std::max(1, values[1]), shape->columns});
    }
    // Pairs compare by unit first, so samplerNames_ comes out in ascending unit order.
    std::sort(samplers.begin(), samplers.end());
    for (auto& sampler : samplers) samplerNames_.push_back(sampler.second);
    // Sorting by name makes register numbering depend only on the parameter names, not on the
    // order GL enumerates resources.
    std::sort(uniforms_.begin(), uniforms_.end(), [](const Uniform& a, const Uniform& b) { return a.name < b.name; });
}

// Packs the uniforms back to back in name order. Example: a mat4 array "a[0]" of size 2 followed
// by a vec3 "b" gives a registers 0 to 7, b register 8, and registerCount_ 9.
void GLProgram::assignRegisters() {
    int next = 0;
    table_.clear();
    for (Uniform& uniform : uniforms_) {
        uniform.firstRegister = next;
        next += uniform.registersPerElement * uniform.arraySize;
        table_.push_back({uniform.name, uniform.firstRegister});
    }
    registerCount_ = next;
    registers_.assign(size_t(registerCount_) * 4, 0.0f);
    // registerOwner_ maps every register back to its uniform, so setRegister dirties only the
    // uniform that owns the written register.
    registerOwner_.assign(size_t(registerCount_), -1);
    for (size_t u = 0; u < uniforms_.size(); ++u)
        for (int r = 0; r < uniforms_[u].registersPerElement * uniforms_[u].arraySize; ++r)
            registerOwner_[size_t(uniforms_[u].firstRegister + r)] = int(u);
}

void GLProgram::setParameterTable(const std::vector<ProgramParameter>& parameters) {
    // The indices a cache file recorded: the program must use the registers it was saved with.
    int count = 0;
    // A uniform not named in the table keeps firstRegister -1 and is never uploaded. If a name
    // appears more than once, the last non-negative index wins. count becomes the highest end of
    // any mapped range.
    for (Uniform& uniform : uniforms_) {
        uniform.firstRegister = -1;
        for (const ProgramParameter& parameter : parameters) {
            if (parameter.name != uniform.name || parameter.index < 0) continue;
            uniform.firstRegister = parameter.index;
            count = std::max(count, parameter.index + uniform.registersPerElement * uniform.arraySize);
        }
    }
    // The table is kept as given, including entries that match no uniform, so getParameterIndex
    // still returns their indices.
    table_ = parameters;
    registerCount_ = count;
    registers_.assign(size_t(registerCount_) * 4, 0.0f);
    registerOwner_.assign(size_t(registerCount_), -1);
    for (size_t u = 0; u < uniforms_.size(); ++u) {
        if (uniforms_[u].firstRegister < 0) continue;
        for (int r = 0; r < uniforms_[u].registersPerElement * uniforms_[u].arraySize; ++r)
            registerOwner_[size_t(uniforms_[u].firstRegister + r)] = int(u);
        // The registers were just reset to zero, so every mapped uniform is marked dirty; the next
        // upload then sends those zeros.
        uniforms_[u].dirty = true;
    }
    anyDirty_ = true;
}

// An exact table entry wins. Otherwise "lights[2]" is resolved through the uniform "lights[0]":
// with 4 registers per element, it returns firstRegister + 8.
int GLProgram::getParameterIndex(const std::string& name) const {
    for (const ProgramParameter& parameter : table_)
        if (parameter.name == name) return parameter.index;
    // An element of an array parameter: "name[i]" from "name[0]".
    const size_t open = name.rfind('[');
    if (open == std::string::npos || name.back() != ']') return -1;
    const std::string base = name.substr(0, open) + "[0]";
    // atoi reads up to the closing bracket; a non-numeric index reads as 0.
    const int element = std::atoi(name.c_str() + open + 1);
    for (const Uniform& uniform : uniforms_)
        if (uniform.name == base && uniform.firstRegister >= 0 && element >= 0 && element < uniform.arraySize)
            return uniform.firstRegister + element * uniform.registersPerElement;
    return -1;
}

void GLProgram::setRegister(int index, const float value[4]) {
    if (index < 0 || index >= registerCount_) return;
    float* target = registers_.data() + size_t(index) * 4;
    // Writing the value a register already holds changes nothing, so identical repeated sets cause
    // no upload.
    if (std::memcmp(target, value, 4 * sizeof(float)) == 0) return;
    std::memcpy(target, value, 4 * sizeof(float));
    const int owner = registerOwner_[size_t(index)];
    if (owner >= 0) {
        uniforms_[size_t(owner)].dirty = true;
        anyDirty_ = true;
    }
}

void GLProgram::applyBlock(const IShaderParameters& block) {
    // Only the registers that both the block and the program have are used. Registers not set in
    // the block keep the program's current values.
    const int count = std::min(block.getSize(), registerCount_);
    for (int i = 0; i < count; ++i)
        if (block.isSet(i)) setRegister(i, block.get(i));
}

void GLProgram::upload() {
    // With nothing changed since the last upload, or with no GL program, draw pays for no uniform
    // calls.
    if (!anyDirty_ || !program_) return;
    for (Uniform& uniform : uniforms_) {
        if (!uniform.dirty || uniform.firstRegister < 0) continue;
        uniform.dirty = false;
        const TypeShape* shape = shapeOf(uniform.type);
        const int elements = uniform.arraySize;
        const int columns = shape->columns, rows = shape->rows;
        // One uniform's floats, packed tightly: elements × columns × rows.
        scratch_.resize(size_t(elements) * columns * rows);
        // Register r holds one Cg row, which is one GLSL column.
        for (int e = 0; e < elements; ++e)
            for (int c = 0; c < columns; ++c) {
                // Element e, column c lives in register firstRegister + e*columns + c. Only the
                // first `rows` floats are copied, so a mat3 array packs 9 floats per element.
                const float* source = registers_.data() + size_t(uniform.firstRegister + e * columns + c) * 4;
                std::memcpy(scratch_.data() + (size_t(e) * columns + c) * rows, source, size_t(rows) * sizeof(float));
            }
        const GLint location = uniform.location;
        const float* data = scratch_.data();
        if (shape->integer) {
            // Integer and bool values are converted from the float registers by truncation and
            // sent as ints.
            std::vector<GLint> integers(scratch_.begin(), scratch_.end());
            switch (rows) {
            case 1: glProgramUniform1iv(program_, location, elements, integers.data()); break;
            case 2: glProgramUniform2iv(program_, location, elements, integers.data()); break;
            case 3: glProgramUniform3iv(program_, location, elements, integers.data()); break;
            default: glProgramUniform4iv(program_, location, elements, integers.data()); break;
            }
            continue;
        }
        // Transpose stays GL_FALSE because each register already holds one GLSL column.
        switch (uniform.type) {
        case GL_FLOAT: glProgramUniform1fv(program_, location, elements, data); break;
        case GL_FLOAT_VEC2: glProgramUniform2fv(program_, location, elements, data); break;
        case GL_FLOAT_VEC3: glProgramUniform3fv(program_, location, elements, data); break;
        case GL_FLOAT_VEC4: glProgramUniform4fv(program_, location, elements, data); break;
        case GL_FLOAT_MAT2: glProgramUniformMatrix2fv(program_, location, elements, GL_FALSE, data); break;
        case GL_FLOAT_MAT3: glProgramUniformMatrix3fv(program_, location, elements, GL_FALSE, data); break;
        case GL_FLOAT_MAT4: glProgramUniformMatrix4fv(program_, location, elements, GL_FALSE, data); break;
        case GL_FLOAT_MAT2x3: glProgramUniformMatrix2x3fv(program_, location, elements, GL_FALSE, data); break;
        case GL_FLOAT_MAT2x4: glProgramUniformMatrix2x4fv(program_, location, elements, GL_FALSE, data); break;
        case GL_FLOAT_MAT3x2: glProgramUniformMatrix3x2fv(program_, location, elements, GL_FALSE, data); break;
        case GL_FLOAT_MAT3x4: glProgramUniformMatrix3x4fv(program_, location, elements, GL_FALSE, data); break;
        case GL_FLOAT_MAT4x2: glProgramUniformMatrix4x2fv(program_, location, elements, GL_FALSE, data); break;
        case GL_FLOAT_MAT4x3: glProgramUniformMatrix4x3fv(program_, location, elements, GL_FALSE, data); break;
        default: break;
        }
    }
    // Cleared only after the loop, so every dirty uniform has been sent first.
    anyDirty_ = false;
}

} // namespace talven
