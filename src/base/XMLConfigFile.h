#pragma once
// Settings files addressed by dotted key paths: "game.graphic.display.width" is the text of an
// element, "game.audio#enable" an attribute, "vendor(2)" the third child named vendor. The first
// component matches the root element ignoring case, the rest match exactly. Values are strings in
// the document; typed accessors convert on the fly with the engine's locale-independent reader.

#include "base/Entity.h"

#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace talven {

class File;

class Properties : public Entity {
public:
    using Entity::Entity;
    const char* getClassName() const override { return "Properties"; }

    // Null when the key names nothing. The text belongs to the document and stays valid until the
    // value changes or the object is destroyed.
    virtual const char* getString(const char* key) = 0;
    // Creates the elements along the key's path that do not exist yet (name(i) only as the next
    // element of that name), then sets the attribute or the element's text. Refused with a log line:
    // a key whose first name is not the root element's, a gap in an index, a name that is no XML
    // name, text on an element that holds other elements.
    virtual void setString(const char* key, const char* value) = 0;
    virtual bool hasElement(const char* key) = 0;
    virtual bool save() = 0;

    bool getInt(const char* key, int* out);
    bool getFloat(const char* key, float* out);
    bool getBool(const char* key, bool* out);
    void setInt(const char* key, int value);
    void setFloat(const char* key, float value);
    void setBool(const char* key, bool value);
};

class XMLConfigFile final : public Properties {
public:
    // Opens path through the file sources and parses it; errors are logged, see isLoaded().
    XMLConfigFile(const std::string& path, const std::string& entityName, bool registerEntity);
    // The same from a file that is already open (shader cache files).
    XMLConfigFile(File& file, const std::string& path);
    ~XMLConfigFile() override;

    const char* getClassName() const override { return "XMLConfigFile"; }

    const char* getString(const char* key) override;
    void setString(const char* key, const char* value) override;
    bool hasElement(const char* key) override;
    // Writes to the file the document was loaded from, through a temporary file and a rename, so a
    // crash never leaves a half-written file behind. False, with a log line saying why, when not
    // loaded, empty or not writable.
    bool save() override;
    // A registered, empty document for a file the game makes under path: setString fills it and
    // save writes it to savePath, creating its folder.
    static XMLConfigFile* createNew(const std::string& path, const std::string& savePath,
                                    const std::string& entityName);

    bool isLoaded() const { return loaded_; }
    const std::string& path() const { return path_; }
    // The file save() writes: the operating-system path the document was read from.
    const std::string& savePath() const { return savePath_; }
    tinyxml2::XMLDocument* document() { return document_.get(); }

private:
    struct NewFile {};
    XMLConfigFile(const std::string& path, const std::string& entityName, NewFile);
    void parse(File& file);
    // With create, missing elements are made and a refusal is logged; without, null means absent.
    tinyxml2::XMLElement* resolveElement(const char* key, std::string* attribute, bool create = false);

    std::string path_;
    std::string savePath_;
    bool loaded_ = false;
    bool creatingFile_ = false;  // made by startNew and not saved yet
    std::unique_ptr<tinyxml2::XMLDocument> document_;
};

} // namespace talven
