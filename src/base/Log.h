#pragma once
// Process-wide logging. Every message goes unchanged to every sink in registration order; there are
// no log levels: severity is part of the text ("Error: ", "Warning: "). Messages carry their own
// line breaks and may arrive in several pieces. Main thread only.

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

private:
    std::vector<ILogSink*> sinks_;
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
