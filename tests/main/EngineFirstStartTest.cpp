// The first start copies game.xml into the player's profile. A kill in the middle of that copy must
// not leave a half-written file behind: every later start would refuse to run until the player
// found and deleted it.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// Feeds the first half of the text into a FIFO and then holds it open without writing more, so the
// reader blocks in the middle of its copy. Gives up when nobody opens the FIFO within the time.
class StalledWriter {
public:
    StalledWriter(std::string fifo, std::string firstHalf)
        : thread_([fifo = std::move(fifo), text = std::move(firstHalf), this] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              int fd = -1;
              while (fd < 0 && std::chrono::steady_clock::now() < deadline && !stop_) {
                  fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until a reader opens it
                  if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              if (fd < 0) return;
              opened_ = true;
              [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
              while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
              ::close(fd);
          }) {}
    ~StalledWriter() {
        stop_ = true;
        thread_.join();
    }
    bool opened() const { return opened_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

TEST(EngineFirstStart, AKillDuringTheSettingsCopyLeavesNoHalfFileAndTheNextStartCopiesAgain) {
    TestGame game;
    game.addFile("main.lua", "function init() print('started') requestExit() end\n");
    const std::string shipped = game.gameDir() + "/game.xml";
    const std::string settings = test::readFile(shipped);
    ASSERT_FALSE(settings.empty());
    ASSERT_EQ(::unlink(shipped.c_str()), 0);
    ASSERT_EQ(::mkfifo(shipped.c_str(), 0644), 0) << errno;

    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    const std::string copied = game.profileDir() + "game.xml";
    {
        StalledWriter writer(shipped, settings.substr(0, settings.size() / 2));
        options.timeoutMs = 1500;  // the engine is stuck in the copy: killed with SIGKILL then
        const EngineRun killed = game.run(options);
        EXPECT_TRUE(killed.timedOut) << killed.stderrText;
        EXPECT_TRUE(writer.opened());
    }
    EXPECT_FALSE(test::fileExists(copied)) << "a half copy took the settings' name";

    ASSERT_EQ(::unlink(shipped.c_str()), 0);
    test::writeFile(shipped, settings);
    options.timeoutMs = 20000;
    const EngineRun next = game.run(options);
    ASSERT_FALSE(next.timedOut);
    EXPECT_EQ(next.exitCode, 0) << next.stderrText;
    EXPECT_EQ(test::readFile(copied), settings);
    EXPECT_FALSE(test::fileExists(copied + ".tmp"));
}

} // namespace
} // namespace talven
