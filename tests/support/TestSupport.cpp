#include "support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TALVEN_SOURCE_DIR
#define TALVEN_SOURCE_DIR "."
#endif
#ifndef TALVEN_BINARY
#define TALVEN_BINARY "talven"
#endif

namespace fs = std::filesystem;

namespace talven::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "talven-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = ::mkdtemp(buffer.data());
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
}

void writeFile(const std::string& path, const std::string& contents) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool fileExists(const std::string& path) { return fs::exists(path); }

bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string runCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

XServer::XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd watch{fds[0], POLLIN, 0};
    // The number arrives once the server accepts connections.
    while (pid_ > 0 && ::poll(&watch, 1, 15000) > 0) {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

XServer::~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

size_t findAfter(const std::string& haystack, const std::string& needle, size_t from) {
    if (from == std::string::npos) return std::string::npos;
    return haystack.find(needle, from);
}

std::string lineAfter(const std::string& log, const std::string& label) {
    const size_t at = log.find(label);
    if (at == std::string::npos) return "";
    const size_t start = at + label.size();
    return log.substr(start, log.find('\n', start) - start);
}

std::vector<std::string> wordsAfter(const std::string& log, const std::string& label) {
    std::vector<std::string> words;
    std::istringstream line(lineAfter(log, label));
    for (std::string word; line >> word;) words.push_back(word);
    return words;
}

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TestGame::TestGame(bool copyShippedData) {
    gameDir_ = root_ / "game";
    dataHome_ = root_ / "home";
    fs::create_directories(gameDir_);
    fs::create_directories(dataHome_);
    if (copyShippedData)
        fs::copy(std::string(TALVEN_SOURCE_DIR) + "/data", gameDir_, fs::copy_options::recursive);
    fs::copy_file(TALVEN_BINARY, gameDir_ + "/talven", fs::copy_options::overwrite_existing);
    if (!copyShippedData || !fileExists(gameDir_ + "/game.xml")) writeGameXml(defaultGameXml());
}

std::string TestGame::profileDir(const std::string& appName) const { return dataHome_ + "/" + appName + "/"; }

void TestGame::addFile(const std::string& relativePath, const std::string& contents) {
    writeFile(gameDir_ + "/" + relativePath, contents);
}

std::string TestGame::defaultGameXml() {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic>
    <display><width>320</width><height>240</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display>
  </graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
  <development><controls>true</controls></development>
</game>
)";
}

void TestGame::writeGameXml(const std::string& contents) { addFile("game.xml", contents); }

namespace {
void drain(int fd, std::string& into) {
    char buffer[4096];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) into.append(buffer, static_cast<size_t>(got));
        else break;
    }
}
} // namespace

EngineRun TestGame::runMainScript(const std::string& script, int maxFrames, std::map<std::string, std::string> env) {
    addFile("main.lua", script);
    Options options;
    options.args = {"-script", "main.lua"};
    options.env = std::move(env);
    options.env["TALVEN_MAX_FRAMES"] = std::to_string(maxFrames);
    return run(options);
}

EngineRun TestGame::run(const Options& options) const {
    EngineRun result;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;

    std::vector<std::string> argStrings{gameDir_ + "/talven"};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::map<std::string, std::string> env{
        {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"ALSOFT_DRIVERS", "null"},
        {"TALVEN_NO_MESSAGEBOX", "1"},    {"XDG_DATA_HOME", dataHome_}, {"HOME", dataHome_},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},   {"MESA_SHADER_CACHE_DISABLE", "true"},
    };
    // The sanitizer settings travel too, so a sanitized engine reports as the suite does.
    for (const char* keep :
         {"PATH", "LANG", "LC_ALL", "LC_NUMERIC", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "LD_PRELOAD"})
        if (const char* value = std::getenv(keep)) env.emplace(keep, value);
    for (const auto& [key, value] : options.env) env[key] = value;

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (::chdir(gameDir_.c_str()) != 0) ::_exit(127);
        std::vector<std::string> envStrings;
        for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& s : argStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

    const auto start = std::chrono::steady_clock::now();
    bool termSent = false;
    auto markerSeenAt = std::chrono::steady_clock::time_point{};
    bool markerSeen = false;
    int status = 0;
    while (true) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        ::poll(fds, 2, 10);
        drain(outPipe[0], result.stdoutText);
        drain(errPipe[0], result.stderrText);
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (!options.sigtermAfterOutput.empty() && !markerSeen &&
            result.stdoutText.find(options.sigtermAfterOutput) != std::string::npos) {
            markerSeen = true;
            markerSeenAt = std::chrono::steady_clock::now();
        }
        const bool markerDue = markerSeen && !termSent &&
                               std::chrono::steady_clock::now() - markerSeenAt >=
                                   std::chrono::milliseconds(options.sigtermDelayMs);
        if (markerDue || (options.sigtermAfterMs >= 0 && !termSent && elapsed >= options.sigtermAfterMs)) {
            ::kill(pid, SIGTERM);
            termSent = true;
        }
        if (elapsed >= options.timeoutMs) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    drain(outPipe[0], result.stdoutText);
    drain(errPipe[0], result.stderrText);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    if (!options.logFile.empty()) result.log = readFile(profileDir(options.appName) + options.logFile);
    return result;
}

std::string i3dBoxMesh(const std::string& name, const std::string& material, float halfExtent, bool vertexColors) {
    struct Face {
        float n[3], u[3], v[3];
    };
    const Face faces[6] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::ostringstream vertices, faceList;
    int index = 0;
    for (const Face& f : faces) {
        faceList << "        <f vi=\"" << index << ' ' << index + 1 << ' ' << index + 2 << ' ' << index + 3
                 << "\" t0=\"0 0 1 0 1 1 0 1\"";
        if (vertexColors) faceList << " c=\"1 0 0 0 1 0 0 0 1 1 1 0\"";
        faceList << " n=\"";
        for (int c = 0; c < 4; ++c) {
            vertices << "        <v c=\"";
            for (int k = 0; k < 3; ++k)
                vertices << (f.n[k] + f.u[k] * corners[c][0] + f.v[k] * corners[c][1]) * halfExtent
                         << (k < 2 ? " " : "\"/>\n");
            faceList << f.n[0] << ' ' << f.n[1] << ' ' << f.n[2] << (c < 3 ? " " : "\" ci=\"0\"/>\n");
        }
        index += 4;
    }
    return "    <IndexedFaceSet name=\"" + name + "\">\n      <Vertices>\n" + vertices.str() +
           "      </Vertices>\n      <Faces shaderlist=\"" + material + "\">\n" + faceList.str() +
           "      </Faces>\n    </IndexedFaceSet>\n";
}

std::string sceneShotScript(const SceneShot& shot) {
    char text[1024];
    std::snprintf(text, sizeof text, R"(
frames = 0
function init()
    local scene = loadI3DFile("%s")
    print("loaded " .. tostring(scene ~= 0))
    link(getRootNode(), scene)
    local camera = createCamera("camera", %g, %g, %g)
    link(getRootNode(), camera)
    setTranslation(camera, %g, %g, %g)
    setRotation(camera, %g, 0, 0)
    setCamera(camera)
    setAmbientColor(%g, %g, %g)
end
function update(dt)
    frames = frames + 1
    if frames == %d then saveScreenshot("shot.png") end
    if frames == %d then requestExit() end
end
)",
                  shot.sceneFile.c_str(), shot.fov, shot.nearClip, shot.farClip, shot.position[0], shot.position[1],
                  shot.position[2], shot.pitch, shot.ambient[0], shot.ambient[1], shot.ambient[2], shot.shotFrame,
                  shot.shotFrame + 1);
    return text;
}

std::string smallWindowGameXml(const std::string& extraGraphic) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic>
    <display><width>320</width><height>240</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display>
    )" + extraGraphic + R"(
  </graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
</game>
)";
}

EngineRun runShotGame(const TestGame& game) {
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "100";  // a backstop; the script ends itself
    options.env["TALVEN_FIXED_FRAME_MS"] = "16";
    return game.run(options);
}

std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<bool> runWithFileSizeLimit(size_t limitBytes, const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // Past the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        const bool result = body();
        ::_exit(result ? 1 : 0);  // no exit handlers: they belong to the parent
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

} // namespace talven::test
