#pragma once
// Process-wide logging. Every message goes unchanged to every sink in registration order; there are
// no log levels: severity is part of the text ("Error: ", "Warning: "). Messages carry their own
// line breaks and may arrive in several pieces.
//
// Threads. write() may be called from any thread; sinks are only ever called on the main thread
// (the process's first thread), so a sink such as the console, whose lines the frame also draws,
// needs no lock of its own. A message written on another thread is queued and reaches the sinks,
// in the order it was written, on the main thread:
//   - before the main thread's next message (so it appears ahead of everything logged after it),
//   - at flushPending(): the physics step calls it every frame right after it has waited for its
//     worker thread, which is the engine's one thread besides the main thread that logs,
//   - when a sink is removed (shutdown), so the leaving sink still gets what was queued for it.
// A message from another thread should be one call with its own "\n": pieces written separately
// by two threads can end up interleaved. At most kMaxPending messages wait; beyond that they are
// counted and dropped, and the count is reported when the queue is next delivered. addSink and
// removeSink belong to the main thread.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talven {

class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void log(const char* text) = 0;
};

class LogManager {
public:
    static LogManager& instance();

    void addSink(ILogSink* sink);     // appended; not owned
    void removeSink(ILogSink* sink);  // first occurrence only
    void write(const char* text);
    void write(const std::string& text) { write(text.c_str()); }
    void writeFloat(float value);     // C "%g"
    void writeInt(int value);

    // Delivers what other threads queued. Does nothing when called on another thread.
    void flushPending();
    // True on the process's main thread.
    static bool onMainThread();

    static constexpr size_t kMaxPending = 4096;

private:
    void deliver(const char* text);

    std::vector<ILogSink*> sinks_;
    std::mutex pendingMutex_;
    std::vector<std::string> pending_;           // guarded by pendingMutex_
    size_t dropped_ = 0;                         // guarded by pendingMutex_
    std::atomic<bool> hasPending_{false};        // a cheap look before taking the lock
    std::vector<std::string> delivering_;        // main thread only: the batch being delivered
};

// Shorthand for LogManager::instance().write(...).
void logWrite(const std::string& text);
// printf-style one-shot formatting into the log.
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends every message to a file. The file is opened and closed per message, so it is complete even
// when the process dies; the first message of the run truncates it.
class FileLogSink final : public ILogSink {
public:
    explicit FileLogSink(std::string path) : path_(std::move(path)) {}
    void log(const char* text) override;
    const std::string& path() const { return path_; }

private:
    bool writtenOnce_ = false;
    std::string path_;
};

// Writes every message to standard output.
class StdoutLogSink final : public ILogSink {
public:
    void log(const char* text) override;
};

} // namespace talven
