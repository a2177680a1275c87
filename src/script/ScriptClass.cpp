#include "script/ScriptClass.h"

#include "base/Entity.h"

namespace talven {

Method::Method(const char* methodName, NativeFunction fn, std::initializer_list<int32_t> args,
               std::initializer_list<int32_t> results)
    : name(methodName), function(fn) {
    for (int32_t type : args) {
        if (numArgs == kScriptMaxArgs) break;
        argTypes[numArgs++] = type;
    }
    for (int32_t type : results) {
        if (numResults == kScriptMaxResults) break;
        resultTypes[numResults++] = type;
    }
}

Class::Class(const char* name, ClassFactory factory, Class* parent) : name_(name), factory_(factory), parent_(parent) {}

void Class::addMethod(const Method& method) { methods_.emplace(method.name, method); }

const Method* Class::findMethod(const std::string& name) const {
    for (const Class* cls = this; cls; cls = cls->parent_) {
        auto it = cls->methods_.find(name);
        if (it != cls->methods_.end()) return &it->second;
    }
    return nullptr;
}

ClassRegistry& ClassRegistry::instance() {
    static ClassRegistry registry;
    return registry;
}

Class* ClassRegistry::add(std::unique_ptr<Class> cls) {
    const std::string name = cls->name();
    if (classes_.count(name)) return nullptr;
    cls->index_ = static_cast<int>(order_.size());
    Class* raw = cls.get();
    classes_.emplace(name, std::move(cls));
    order_.push_back(raw);
    return raw;
}

Class* ClassRegistry::find(const std::string& name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second.get();
}

Class* ClassRegistry::findForEntity(const Entity& entity) {
    const char* className = entity.getClassName();
    // Scripts tend to call many methods on entities of one class in a row.
    if (className == lastNamePointer_) return lastClass_;
    auto cached = byNamePointer_.find(className);
    if (cached != byNamePointer_.end()) {
        lastNamePointer_ = className;
        lastClass_ = cached->second;
        return lastClass_;
    }
    Class* cls = find(className);
    if (cls) byNamePointer_.emplace(className, cls);
    return cls;
}

void ClassRegistry::clear() {
    lastNamePointer_ = nullptr;
    lastClass_ = nullptr;
    byNamePointer_.clear();
    order_.clear();
    classes_.clear();
}

} // namespace talven
