#include "base/XMLConfigFile.h"

#include "base/FileAccess.h"
#include "base/Log.h"
#include "base/StringUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <tinyxml2.h>

namespace talven {

struct XMLConfigFile::Document : tinyxml2::XMLDocument {};

namespace {

// An element view holds the parser's element behind an opaque pointer, so the parser stays out of
// the header.
const tinyxml2::XMLElement* xmlOf(const void* node) { return static_cast<const tinyxml2::XMLElement*>(node); }

} // namespace

const char* XMLConfigElement::name() const { return node_ ? xmlOf(node_)->Name() : nullptr; }

const char* XMLConfigElement::attribute(const char* name) const {
    return node_ && name ? xmlOf(node_)->Attribute(name) : nullptr;
}

void XMLConfigElement::forEachAttribute(const std::function<void(const char*, const char*)>& visit) const {
    if (!node_) return;
    for (const tinyxml2::XMLAttribute* a = xmlOf(node_)->FirstAttribute(); a; a = a->Next()) visit(a->Name(), a->Value());
}

const char* XMLConfigElement::text() const {
    const tinyxml2::XMLNode* child = node_ ? xmlOf(node_)->FirstChild() : nullptr;
    return child && child->ToText() ? child->Value() : nullptr;
}

std::string XMLConfigElement::joinedText() const {
    std::string text;
    for (const tinyxml2::XMLNode* child = node_ ? xmlOf(node_)->FirstChild() : nullptr; child;
         child = child->NextSibling())
        if (child->ToText()) text += child->Value();
    return text;
}

XMLConfigElement XMLConfigElement::firstChild(const char* name) const {
    const tinyxml2::XMLElement* child = node_ ? xmlOf(node_)->FirstChildElement(name) : nullptr;
    return XMLConfigElement(static_cast<const Node*>(static_cast<const void*>(child)));
}

XMLConfigElement XMLConfigElement::nextSibling(const char* name) const {
    const tinyxml2::XMLElement* sibling = node_ ? xmlOf(node_)->NextSiblingElement(name) : nullptr;
    return XMLConfigElement(static_cast<const Node*>(static_cast<const void*>(sibling)));
}

bool Properties::getInt(const char* key, int* out) {
    const char* text = getString(key);
    if (!text) return false;
    *out = parseInt(text);
    return true;
}

bool Properties::getFloat(const char* key, float* out) {
    const char* text = getString(key);
    if (!text) return false;
    *out = parseDecimal(text);
    return true;
}

bool Properties::getBool(const char* key, bool* out) {
    const char* text = getString(key);
    if (!text) return false;
    *out = isTrueText(text);
    return true;
}

void Properties::setInt(const char* key, int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    setString(key, buffer);
}

void Properties::setFloat(const char* key, float value) {
    // "%f" would follow LC_NUMERIC and write "0,100000" under a German locale; the reader expects '.'.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    for (char* p = buffer; *p; ++p)
        if (*p == ',') *p = '.';
    setString(key, buffer);
}

void Properties::setBool(const char* key, bool value) { setString(key, value ? "true" : "false"); }

XMLConfigFile::XMLConfigFile(const std::string& path, const std::string& entityName, bool registerEntity)
    : Properties(entityName, registerEntity), path_(path) {
    std::unique_ptr<File> file = openFile(path, FILE_READ);
    if (!file) {
        logWrite("Error: Failed to open xml file '" + path + "'\n");
        return;
    }
    parse(*file);
}

XMLConfigFile::XMLConfigFile(File& file, const std::string& path)
    : Properties("ShaderCacheFile", false), path_(path) {
    parse(file);
}

XMLConfigFile::~XMLConfigFile() = default;

void XMLConfigFile::parse(File& file) {
    savePath_ = file.getNativePath();
    int size = file.getSize();
    std::string text;
    if (size > 0) {
        text.resize(static_cast<size_t>(size));
        int got = file.read(text.data(), size);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    document_ = std::make_unique<Document>();
    if (document_->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        // tinyxml2's rows already count from 1.
        char line[16];
        std::snprintf(line, sizeof line, "%d", document_->ErrorLineNum());
        const char* description = document_->ErrorStr();
        logWrite("Error: " + path_ + "(" + line + "): " + (description ? description : "") + "\n");
        return;
    }
    if (!document_->RootElement()) {
        logWrite("Error: " + path_ + "(1): no root element\n");
        return;
    }
    loaded_ = true;
}

namespace {

// What may stand as an element or attribute name in a file others read back; ':' is left out, as
// namespaces mean nothing here.
bool isXmlName(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; };
    if (!letter(static_cast<unsigned char>(name[0]))) return false;
    for (unsigned char c : name)
        if (!letter(c) && !std::isdigit(c) && c != '-' && c != '.') return false;
    return true;
}

// The element a key names in a loaded document; the attribute name after '#' goes to attribute.
// With create, missing elements are made and a refusal is logged (file names the file); without,
// null means absent.
tinyxml2::XMLElement* resolveElement(tinyxml2::XMLDocument& document, const std::string& file, const char* key,
                                     std::string* attribute, bool create = false) {
    if (!key) return nullptr;
    const auto refuse = [&](const std::string& why) -> tinyxml2::XMLElement* {
        if (create) logWrite("Error: " + file + ": can't set '" + key + "', " + why + "\n");
        return nullptr;
    };
    std::string_view path(key);
    if (size_t hash = path.find('#'); hash != std::string_view::npos) {
        if (attribute) *attribute = std::string(path.substr(hash + 1));
        if (create && !isXmlName(path.substr(hash + 1))) return refuse("the attribute name is no XML name");
        path = path.substr(0, hash);
    }
    tinyxml2::XMLElement* element = nullptr;
    bool first = true;
    while (true) {
        size_t dot = path.find('.');
        std::string_view component = path.substr(0, dot);
        std::string name(component);
        int index = 0;
        if (size_t open = component.find('('); open != std::string_view::npos) {
            name = std::string(component.substr(0, open));
            index = std::atoi(std::string(component.substr(open + 1)).c_str());
            if (index < 0) return refuse("the index of " + name + " is negative");
        }
        if (first) {
            element = document.RootElement();
            if (!element && create && isXmlName(name)) element = document.InsertEndChild(document.NewElement(name.c_str()))->ToElement();
            if (!element) return refuse("'" + name + "' is no XML name");
            if (!equalsIgnoreCase(std::string_view(element->Name()), name))
                return refuse(std::string("the root element is ") + element->Name());
            first = false;
        } else {
            tinyxml2::XMLElement* parent = element;
            int count = 0;
            element = parent->FirstChildElement(name.c_str());
            for (; element && count < index; ++count) element = element->NextSiblingElement(name.c_str());
            if (!element) {
                if (!create) return nullptr;
                // Only the next element of a name: a gap would leave elements the key never named.
                if (count < index)
                    return refuse("there are " + std::to_string(count) + " elements " + name + " before it");
                if (!isXmlName(name)) return refuse("'" + name + "' is no XML name");
                element = parent->InsertNewChildElement(name.c_str());
            }
        }
        if (dot == std::string_view::npos) break;
        path = path.substr(dot + 1);
    }
    return element;
}

} // namespace

XMLConfigElement XMLConfigFile::root() const {
    const tinyxml2::XMLElement* element = loaded_ ? document_->RootElement() : nullptr;
    return XMLConfigElement(static_cast<const XMLConfigElement::Node*>(static_cast<const void*>(element)));
}

const char* XMLConfigFile::getString(const char* key) {
    std::string attribute;
    bool hasAttribute = key && std::string_view(key).find('#') != std::string_view::npos;
    tinyxml2::XMLElement* element = loaded_ ? resolveElement(*document_, path_, key, &attribute) : nullptr;
    if (!element) return nullptr;
    if (hasAttribute) return element->Attribute(attribute.c_str());
    const tinyxml2::XMLNode* child = element->FirstChild();
    if (child && child->ToText()) return child->Value();
    return nullptr;
}

void XMLConfigFile::setString(const char* key, const char* value) {
    if (!value) return;
    std::string attribute;
    bool hasAttribute = key && std::string_view(key).find('#') != std::string_view::npos;
    tinyxml2::XMLElement* element = loaded_ ? resolveElement(*document_, path_, key, &attribute, true) : nullptr;
    if (!element) return;
    if (hasAttribute) {
        element->SetAttribute(attribute.c_str(), value);
        return;
    }
    tinyxml2::XMLNode* child = element->FirstChild();
    if (!child) element->SetText(value);
    else if (child->ToText()) child->SetValue(value);
    else logWrite("Error: " + path_ + ": can't set '" + key + "', the element holds other elements, not text\n");
}

bool XMLConfigFile::hasElement(const char* key) {
    return loaded_ && resolveElement(*document_, path_, key, nullptr) != nullptr;
}

XMLConfigFile::XMLConfigFile(const std::string& path, const std::string& entityName, NewFile)
    : Properties(entityName, true), path_(path), loaded_(true), creatingFile_(true),
      document_(std::make_unique<Document>()) {}

XMLConfigFile* XMLConfigFile::createNew(const std::string& path, const std::string& savePath,
                                        const std::string& entityName) {
    auto* config = new XMLConfigFile(path, entityName, NewFile{});
    config->savePath_ = savePath;
    return config;
}

bool XMLConfigFile::save() {
    if (!loaded_) {
        // Writing over a file that did not parse would throw away whatever the player had in it.
        logWrite("Error: Can't save xml file " + path_ + ": it did not load\n");
        return false;
    }
    const std::string target = savePath_.empty() ? path_ : savePath_;
    if (savePath_.empty()) {
        logWrite("Error: Can't save xml file " + path_ + ": it was not loaded from a folder\n");
        return false;
    }
    if (!document_->RootElement()) {
        logWrite("Error: Can't save xml file " + target + ": nothing was set in it\n");
        return false;
    }
    if (creatingFile_) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, error);
    }
    tinyxml2::XMLPrinter printer;
    document_->Print(&printer);
    const size_t size = printer.CStrSize() > 0 ? size_t(printer.CStrSize() - 1) : 0;  // without the terminator
    if (replaceFileContents(target, printer.CStr(), size) != FileReplaceResult::Replaced) {
        logWrite("Error: Can't save xml file " + target + ": " + std::strerror(errno) + "\n");
        return false;
    }
    creatingFile_ = false;
    return true;
}

} // namespace talven
