#include "script/ScriptCallbacks.h"

#include "script/IScriptSystem.h"

#include <algorithm>

namespace talven {

namespace {
int32_t g_nextListenerId = 0;
std::map<int32_t, ScriptingActionListener*>& listeners() {
    static std::map<int32_t, ScriptingActionListener*> map;
    return map;
}
std::map<int32_t, std::unique_ptr<ScriptingActionListener>>& owned() {
    static std::map<int32_t, std::unique_ptr<ScriptingActionListener>> map;
    return map;
}
} // namespace

ScriptingActionListener::ScriptingActionListener(std::string functionName, ScriptReference* target)
    : functionName_(std::move(functionName)), target_(target), id_(g_nextListenerId++) {
    listeners()[id_] = this;
}

ScriptingActionListener::~ScriptingActionListener() {
    // An entity must never call a listener that is gone.
    if (watched_) watched_->removeDeleteListener(this);
    listeners().erase(id_);
    if (target_) {
        if (IScriptSystem* scripts = getScriptSystem()) scripts->releaseReference(target_);
        else delete target_;
    }
}

void ScriptingActionListener::actionPerformed(Entity* source, int event, int, int) {
    const bool deleted = event == entityDeletedEvent();
    if (deleted && source == watched_) watched_ = nullptr;
    IScriptSystem* scripts = getScriptSystem();
    if (!scripts) return;
    // The callback may remove (and so destroy) this listener; the call must not read its members
    // afterwards. The registry keeps the target table alive for the duration of the call.
    const std::string name = functionName_;
    ScriptCallFrame frame;
    scripts->callFunction(name.c_str(), frame, 0, 0, target_);
}

bool ScriptingActionListener::fire() {
    IScriptSystem* scripts = getScriptSystem();
    if (!scripts) return false;
    ScriptCallFrame frame;
    if (!scripts->callFunction(functionName_.c_str(), frame, 0, 1, target_)) return false;
    const ScriptValue& result = frame.result(0);
    return result.type == SCRIPT_BOOLEAN && result.b;
}

ScriptingActionListener* ScriptingActionListener::find(int32_t id) {
    auto it = listeners().find(id);
    return it == listeners().end() ? nullptr : it->second;
}

ScriptingActionListener* ScriptingActionListener::addOwned(std::unique_ptr<ScriptingActionListener> listener) {
    ScriptingActionListener* raw = listener.get();
    owned()[raw->id()] = std::move(listener);
    return raw;
}

bool ScriptingActionListener::destroyOwned(int32_t id) {
    auto it = owned().find(id);
    if (it == owned().end()) return false;
    std::unique_ptr<ScriptingActionListener> listener = std::move(it->second);
    owned().erase(it);
    return true;  // destroyed here, leaving its entity's list
}

void ScriptingActionListener::destroyAll() {
    TimerQueue::instance().clear();
    owned().clear();
}

TimerQueue& TimerQueue::instance() {
    static TimerQueue queue;
    return queue;
}

void TimerQueue::insert(double dueMs, Timer* timer) {
    // After every entry due at the same time or earlier: equal due times fire in insertion order.
    auto at = std::upper_bound(entries_.begin(), entries_.end(), dueMs,
                               [](double due, const Entry& entry) { return due < entry.dueMs; });
    entries_.insert(at, Entry{dueMs, timer});
}

int32_t TimerQueue::add(float intervalMs, const std::string& functionName, ScriptReference* target) {
    auto timer = std::make_unique<Timer>();
    timer->listener = std::make_unique<ScriptingActionListener>(functionName, target);
    timer->intervalMs = intervalMs;
    const int32_t id = timer->listener->id();
    Timer* raw = timer.get();
    timers_[id] = std::move(timer);
    insert(nowMs_ + intervalMs, raw);
    return id;
}

void TimerQueue::remove(int32_t id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    Timer* timer = it->second.get();
    auto entry = std::find_if(entries_.begin(), entries_.end(), [timer](const Entry& e) { return e.timer == timer; });
    if (entry == entries_.end()) {
        // In the batch being fired (maybe firing right now): advance() drops it when it gets there.
        timer->removed = true;
        return;
    }
    entries_.erase(entry);
    timers_.erase(it);
}

void TimerQueue::setInterval(int32_t id, float intervalMs) {
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second->intervalMs = intervalMs;
}

void TimerQueue::advance(float dtMs) {
    nowMs_ += dtMs;
    size_t dueCount = 0;
    while (dueCount < entries_.size() && entries_[dueCount].dueMs <= nowMs_) ++dueCount;
    if (dueCount == 0) return;
    due_.assign(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(dueCount));
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(dueCount));
    // Swap out so a callback that advances nothing but adds timers cannot disturb this batch.
    std::vector<Entry> batch;
    batch.swap(due_);
    for (const Entry& entry : batch) {
        Timer* timer = entry.timer;
        const int32_t id = timer->listener->id();
        const bool repeat = !timer->removed && timer->listener->fire();
        if (repeat && !timer->removed)
            insert(nowMs_ + timer->intervalMs, timer);
        else
            timers_.erase(id);
    }
    batch.clear();
    due_.swap(batch);  // keep the capacity for the next frame
}

void TimerQueue::clear() {
    entries_.clear();
    due_.clear();
    timers_.clear();
}

} // namespace talven
