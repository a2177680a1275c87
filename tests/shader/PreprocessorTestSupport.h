#pragma once
// What the preprocessor tests share (PreprocessorTest.cpp, PreprocessorDirectivesTest.cpp,
// PreprocessorExpressionTest.cpp): a run of a job on a text with the log it wrote, the expected
// message lines, and the fixture that serves include files from a temporary folder.

#include "shader/Preprocessor.h"

#include "base/Log.h"
#include "file/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace talven::test {

inline constexpr const char* kFailure = "Preprocession failed, check log";

struct Result {
    bool ok = false;
    std::string output;
    std::string log;
};

using Configure = std::function<void(PreprocessorJob&)>;

inline Result preprocess(const std::string& source, const Configure& configure = {}) {
    test::LogCapture sink;
    PreprocessorJob job;
    job.setInput(source);
    std::string output;
    job.outputText = &output;
    if (configure) configure(job);
    Result result;
    result.ok = job.run();
    result.output = output;
    result.log = sink.text();
    return result;
}

inline Configure withWarnings() {
    return [](PreprocessorJob& job) { job.warnings = true; };
}

inline std::string errorLine(const std::string& file, int line, const std::string& message) {
    return file + "(" + std::to_string(line) + ") : error: " + message + "\n";
}

inline std::string warningLine(const std::string& file, int line, const std::string& message) {
    return file + "(" + std::to_string(line) + ") : warning: " + message + "\n";
}

struct ErrorCase {
    const char* label;
    std::string input;
    std::string log;
};

class PreprocessorIncludeTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem::instance().clear();
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 0));
    }
    void TearDown() override { FileSystem::instance().clear(); }

    void add(const std::string& path, const std::string& contents) { writeFile(dir / path, contents); }

    Result build(const std::string& source, const Configure& more = {}) {
        return preprocess(source, [&](PreprocessorJob& job) {
            job.fileName = "shared/shader/tempFile.cg";
            if (more) more(job);
        });
    }

    TempDir dir;
};

} // namespace talven::test
