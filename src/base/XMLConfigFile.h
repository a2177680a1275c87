#pragma once
// Settings files addressed by dotted key paths: "game.graphic.display.width" is the text of an
// element, "game.audio#enable" an attribute, "vendor(2)" the third child named vendor. The first
// component matches the root element ignoring case, the rest match exactly. Values are strings in
// the document; typed accessors convert on the fly with the engine's locale-independent reader.

#include "base/Entity.h"

#include <functional>
#include <memory>
#include <string>

namespace talven {

class File;

// A read-only view of one element of a loaded file, for walking a list in one pass where asking
// for "list.entry(i)" would walk from the first entry every time. False when there is no such
// element; valid while its file lives (setting values adds elements but never removes any).
class XMLConfigElement {
public:
    XMLConfigElement() = default;
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const XMLConfigElement&) const = default;

    const char* name() const;
    // Null when the element has no attribute of that name.
    const char* attribute(const char* name) const;
    // Every attribute in document order.
    void forEachAttribute(const std::function<void(const char* name, const char* value)>& visit) const;
    // The element's text as getString reads it: its first child when that is text, else null.
    const char* text() const;
    // Every text and CDATA section among the element's children joined: a writer may split one text
    // over several sections.
    std::string joinedText() const;
    // The first child element, and the next sibling element after this one; with a name, only
    // elements of that name count.
    XMLConfigElement firstChild(const char* name = nullptr) const;
    XMLConfigElement nextSibling(const char* name = nullptr) const;

private:
    friend class XMLConfigFile;
    struct Node;  // the parser's element
    explicit XMLConfigElement(const Node* node) : node_(node) {}
    const Node* node_ = nullptr;
};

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
    // The root element, whatever its name; false when nothing loaded or nothing was set yet.
    XMLConfigElement root() const;

private:
    struct Document;  // the parser's document
    struct NewFile {};
    XMLConfigFile(const std::string& path, const std::string& entityName, NewFile);
    void parse(File& file);

    std::string path_;
    std::string savePath_;
    bool loaded_ = false;
    bool creatingFile_ = false;  // made by startNew and not saved yet
    std::unique_ptr<Document> document_;
};

} // namespace talven
