#pragma once
// Script callbacks: a function name, optionally called as a method of a script table (the target),
// behind the engine's ActionListener interface. Used for delete listeners and timers.

#include "base/Entity.h"
#include "script/ScriptValue.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class ScriptingActionListener : public ActionListener {
public:
    // Takes ownership of the target reference (may be null).
    ScriptingActionListener(std::string functionName, ScriptReference* target);
    ~ScriptingActionListener() override;

    // Calls the function with no arguments.
    void actionPerformed(Entity* source, int event, int a, int b) override;
    // Calls the function asking for one result; true when it returned the boolean true.
    bool fire();

    int32_t id() const { return id_; }
    const std::string& functionName() const { return functionName_; }
    // The entity whose delete listeners hold this listener; cleared when that entity is destroyed.
    void watch(Entity* entity) { watched_ = entity; }

    static ScriptingActionListener* find(int32_t id);
    // Delete listeners added by scripts live here until removeDeleteListener or shutdown.
    static ScriptingActionListener* addOwned(std::unique_ptr<ScriptingActionListener> listener);
    static bool destroyOwned(int32_t id);
    // Destroys every listener still alive; runs before the script system goes.
    static void destroyAll();

private:
    std::string functionName_;
    ScriptReference* target_;
    int32_t id_;
    Entity* watched_ = nullptr;
};

// The script timers: a clock in milliseconds and the timers ordered by due time; a timer whose
// callback returns true is re-armed with its interval, any other result ends it.
class TimerQueue {
public:
    static TimerQueue& instance();

    int32_t add(float intervalMs, const std::string& functionName, ScriptReference* target);
    void remove(int32_t id);
    void setInterval(int32_t id, float intervalMs);
    // Advances the clock and fires every timer that came due, in due order.
    void advance(float dtMs);
    void clear();
    size_t size() const { return entries_.size(); }
    double now() const { return nowMs_; }

private:
    struct Timer {
        std::unique_ptr<ScriptingActionListener> listener;
        float intervalMs;
        bool removed = false;  // removed while its batch was firing: it must not fire or re-arm
    };
    struct Entry {
        double dueMs;
        Timer* timer;
    };
    void insert(double dueMs, Timer* timer);

    double nowMs_ = 0.0;
    std::vector<Entry> entries_;
    std::map<int32_t, std::unique_ptr<Timer>> timers_;
    std::vector<Entry> due_;  // reused each frame
};

} // namespace talven
