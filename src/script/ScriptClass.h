#pragma once
// The script-visible classes and their native methods, with declared argument and result types.
// Classes form a parent chain that method lookup walks; the registry is filled once at engine
// initialisation and never changes afterwards.

#include "script/ScriptValue.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class Entity;

// Native objects of the constructor classes (script-owned userdata) derive from this, so the
// garbage collector can destroy them through the virtual destructor.
class ScriptObject {
public:
    virtual ~ScriptObject() = default;
};

// object: the target Entity* (passed as void*), the native object of a constructor class, or null
// for global functions. Results go into the frame's result slots.
using NativeFunction = void (*)(void* object, ScriptCallFrame& frame);
// Creates an object from script arguments (entity classes return an Entity*, constructor classes a
// ScriptObject*); null when it cannot.
using ClassFactory = void* (*)(ScriptCallFrame& frame);

struct Method {
    int32_t argTypes[kScriptMaxArgs] = {};
    int32_t resultTypes[kScriptMaxResults] = {};
    int32_t numArgs = 0;
    int32_t numResults = 0;
    const char* name = nullptr;
    NativeFunction function = nullptr;

    Method() = default;
    Method(const char* methodName, NativeFunction fn, std::initializer_list<int32_t> args,
           std::initializer_list<int32_t> results);
};

class Class {
public:
    Class(const char* name, ClassFactory factory, Class* parent);

    // A second method of the same name is not added.
    void addMethod(const Method& method);
    void addMethod(const char* name, NativeFunction fn, std::initializer_list<int32_t> args,
                   std::initializer_list<int32_t> results) {
        addMethod(Method(name, fn, args, results));
    }
    // Own methods first, then the parent chain; null when no class has it.
    const Method* findMethod(const std::string& name) const;

    const char* name() const { return name_.c_str(); }
    ClassFactory factory() const { return factory_; }
    Class* parent() const { return parent_; }
    const std::map<std::string, Method>& methods() const { return methods_; }
    // Dense index in registration order, for per-class dispatch tables.
    int index() const { return index_; }
    // Entity classes are addressed by id; the others are script-owned objects (userdata).
    bool isEntityClass() const { return entityClass_; }
    void setEntityClass(bool value) { entityClass_ = value; }

private:
    friend class ClassRegistry;
    std::map<std::string, Method> methods_;
    std::string name_;
    ClassFactory factory_;
    Class* parent_;
    int index_ = -1;
    bool entityClass_ = true;
};

class ClassRegistry {
public:
    static ClassRegistry& instance();

    // Takes ownership; a name registered twice keeps its first class (the second is returned null).
    Class* add(std::unique_ptr<Class> cls);
    Class* find(const std::string& name) const;
    // The class named by the entity's getClassName, found without a string lookup after the first
    // time a class name constant is seen.
    Class* findForEntity(const Entity& entity);
    const std::vector<Class*>& inOrder() const { return order_; }
    void clear();

private:
    std::map<std::string, std::unique_ptr<Class>> classes_;
    std::vector<Class*> order_;
    std::map<const char*, Class*> byNamePointer_;
    const char* lastNamePointer_ = nullptr;
    Class* lastClass_ = nullptr;
};

} // namespace talven
