#include "shader/ShaderCache.h"

#include "base/XMLConfigFile.h"
#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "shader/Shader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace talven {

namespace {

// "]]>" would end the CDATA section early and leave the rest of the program as markup. Such a
// sequence is split over two sections ("]]" ends one, ">" starts the next); a reader joins the
// text of all sections again.
void appendCData(std::string& out, const std::string& text) {
    out += "<![CDATA[";
    size_t from = 0;
    for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
        out.append(text, from, at + 2 - from);
        out += "]]><![CDATA[";
        from = at + 2;
    }
    out.append(text, from, std::string::npos);
    out += "]]>";
}

// Compiler names are identifiers, for which this changes nothing; it only keeps an odd name from
// breaking the file.
void appendAttribute(std::string& out, const std::string& value) {
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
}

// The element text of ShaderCode: every text and CDATA child joined, see appendCData.
bool readCode(const XMLConfigFile& config, std::string& code) {
    code += config.root().firstChild("ShaderCode").joinedText();
    return !code.empty();
}

// A register index as the writer stores it: decimal digits naming one of the stage's registers. The
// device sizes its register storage by these, so anything else (negative, beyond the register
// file, not a number) is refused rather than read as something else. -1 when refused.
int registerIndex(const char* text, int registers) {
    if (!*text) return -1;
    long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value >= registers) return -1;
    }
    return int(value);
}

} // namespace

std::string ShaderCache::fileText(const IShaderObject& program, const std::string& programText) {
    std::vector<ProgramParameter> parameters = program.parameters();
    std::stable_sort(parameters.begin(), parameters.end(),
                     [](const ProgramParameter& a, const ProgramParameter& b) { return a.name < b.name; });
    std::string out;
    out.reserve(programText.size() + parameters.size() * 64 + 512);
    out += "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n\n<ShaderCache>\n  <ShaderCode type=\"";
    out += kCodeType;
    out += "\">\n";
    appendCData(out, programText);
    out += "\n  </ShaderCode>\n\n  <Parameters>\n";
    for (const ProgramParameter& parameter : parameters) {
        out += "    <Parameter name=\"";
        appendAttribute(out, parameter.name);
        out += "\" index=\"";
        out += std::to_string(parameter.index);
        out += "\"/>\n";
    }
    out += "  </Parameters>\n\n  <Samplers>\n";
    for (const std::string& name : program.samplerNames()) {
        out += "    <Sampler name=\"";
        appendAttribute(out, name);
        out += "\"/>\n";
    }
    out += "  </Samplers>\n\n</ShaderCache>\n";
    return out;
}

bool ShaderCache::saveProgram(const Shader& shader, const std::string& path, const std::string& programText) {
    if (!shader.program()) return false;
    const std::string text = fileText(*shader.program(), programText);
    // Written aside and renamed into place: a run that dies while writing, or a second process
    // writing the same program, must never leave a half file under the real name, since a cache file
    // that fails to load is not replaced by compiling again.
    const std::string aside = path + "." + std::to_string(::getpid()) + ".tmp";
    std::unique_ptr<File> file = FileSystem::instance().openFile(aside, FILE_WRITE);
    const bool renameable = file && !file->getNativePath().empty();
    if (!renameable) file = FileSystem::instance().openFile(path, FILE_WRITE);
    if (!file) return false;
    const bool written = file->write(text.data(), int(text.size())) == int(text.size()) && !file->hasError();
    const std::string native = file->getNativePath();
    file.reset();  // closes (and flushes) the stream
    if (!renameable) return written;
    const std::string target = native.substr(0, native.size() - (aside.size() - path.size()));
    // The size check catches what only the final flush on closing found out (a full disk).
    struct stat info {};
    const bool complete = written && ::stat(native.c_str(), &info) == 0 && size_t(info.st_size) == text.size();
    if (!complete || std::rename(native.c_str(), target.c_str()) != 0) {
        std::remove(native.c_str());
        return false;
    }
    return true;
}

bool ShaderCache::loadProgram(IRenderDevice& device, File* file, const std::string& path, bool isVertex,
                              const std::vector<std::string>& customSamplers, const LightCounts& lights,
                              Shader& shader) {
    shader.setProgram(nullptr, lights, {});
    if (!file || !file->isOpen) return false;
    file->seek(0);
    XMLConfigFile config(*file, path);
    if (!config.isLoaded()) return false;

    const char* type = config.getString("ShaderCache.ShaderCode#type");
    if (!type || std::string(type) != kCodeType) {
        logWrite("Error: invalid shader code type\n");
        return false;
    }
    // The tables first: a file that fails here must not have created a program.
    const int registers = isVertex ? device.getMaxVertexLocalParameters() : device.getMaxFragmentLocalParameters();
    // Each list ends at its first incomplete entry. Walked once: a file of many entries must not
    // cost a walk from the start per entry.
    const XMLConfigElement root = config.root();
    std::vector<ProgramParameter> parameters;
    for (XMLConfigElement entry = root.firstChild("Parameters").firstChild("Parameter"); entry;
         entry = entry.nextSibling("Parameter")) {
        const char* name = entry.attribute("name");
        const char* index = entry.attribute("index");
        if (!name || !index) break;
        const int value = registerIndex(index, registers);
        if (value < 0) {
            logWrite("Error: invalid shader parameter index '" + std::string(index) + "' of '" + name + "'\n");
            return false;
        }
        parameters.push_back({name, value});
    }
    std::vector<std::string> samplers;
    for (XMLConfigElement entry = root.firstChild("Samplers").firstChild("Sampler"); entry;
         entry = entry.nextSibling("Sampler")) {
        const char* name = entry.attribute("name");
        if (!name) break;
        samplers.emplace_back(name);
    }

    ProgramDesc desc;
    desc.kind = PROGRAM_GLSL;
    desc.stage = isVertex ? PROGRAM_VERTEX : PROGRAM_FRAGMENT;
    desc.entryPoint = isVertex ? "main_vp" : "main_fp";
    desc.level = isVertex ? device.getVertexProgramLevel() : device.getFragmentProgramLevel();
    if (!readCode(config, desc.source)) return false;
    IShaderObject* program = device.createProgram(desc);
    if (!program) return false;
    program->setParameterTable(parameters);
    program->setSamplerNames(samplers);

    shader.setProgram(program, lights, isVertex ? std::vector<std::string>() : customSamplers);
    return true;
}

} // namespace talven
