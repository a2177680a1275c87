// libFuzzer target for XML configuration files: any bytes as a settings file. A file that loads is
// then walked element by element; each element and attribute is asked for through its key path
// ("root.child(1)#name") with every getter, and written back with setString. For names that a key
// can spell (identifiers), the answer must be the element or attribute the path names.
#include "base/XMLConfigFile.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keys name elements and attributes with ".", "#" and "(": names holding any of them, or other
// characters outside identifiers, cannot be asked for unambiguously.
bool spellable(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

struct Walk {
    talven::XMLConfigFile& config;
    int visited = 0;

    void element(const talven::XMLConfigElement& element, const std::string& key, bool exact) {
        if (++visited > 512) return;  // enough for any real settings file; keeps each run short
        int typedInt = 0;
        float typedFloat = 0;
        bool typedBool = false;
        config.getInt(key.c_str(), &typedInt);
        config.getFloat(key.c_str(), &typedFloat);
        config.getBool(key.c_str(), &typedBool);
        const bool found = config.hasElement(key.c_str());
        if (exact) {
            if (!found) std::abort();
            const char* expected = element.text();
            const char* text = config.getString(key.c_str());
            if ((expected == nullptr) != (text == nullptr) || (text && std::strcmp(text, expected) != 0)) std::abort();
        }
        element.forEachAttribute([&](const char* name, const char*) {
            const std::string attributeKey = key + "#" + name;
            const char* value = config.getString(attributeKey.c_str());
            if (exact && spellable(name)) {
                // The first attribute of that name, which is the one at hand (names are unique).
                if (!value || std::strcmp(value, element.attribute(name)) != 0) std::abort();
            }
            config.getInt(attributeKey.c_str(), &typedInt);
            config.getFloat(attributeKey.c_str(), &typedFloat);
        });
        for (talven::XMLConfigElement child = element.firstChild(); child; child = child.nextSibling()) {
            if (visited > 512) break;
            int index = 0;
            for (talven::XMLConfigElement before = element.firstChild(child.name()); before != child;
                 before = before.nextSibling(child.name()))
                ++index;
            const std::string childKey = key + "." + child.name() + (index ? "(" + std::to_string(index) + ")" : "");
            this->element(child, childKey, exact && spellable(child.name()));
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    talven::fuzz::logWhenAsked();
    talven::fuzz::MemoryFile file(data, size);
    talven::XMLConfigFile config(file, "fuzz/config.xml");
    if (!config.isLoaded()) return 0;
    const talven::XMLConfigElement root = config.root();
    if (!root) std::abort();  // loaded means there is a root element
    Walk walk{config};
    walk.element(root, root.name(), spellable(root.name()));
    // Changing values must leave every key path working; the walk asks for all of them again.
    config.setString(root.name(), "changed");
    root.forEachAttribute([&](const char* name, const char*) {
        config.setFloat((std::string(root.name()) + "#" + name).c_str(), 0.5f);
    });
    walk.visited = 0;
    walk.element(root, root.name(), spellable(root.name()));
    config.save();  // loaded from memory: refused with a message, never a write
    return 0;
}
