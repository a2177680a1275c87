// The input script functions called from Lua: declared types, results, and the missing device.
#include "input/IInputDevice.h"
#include "input/InputScriptApi.h"
#include "script/IScriptSystem.h"

#include <gtest/gtest.h>

#include <string>

namespace talven {
namespace {

// Answers with values derived from the arguments, so a swapped or dropped argument shows.
class FakeInputDevice final : public IInputDevice {
public:
    int getNumJoysticks() override { return 0; }
    float getAxis(int device, int axis) override { return device == 0 ? 0.5f + static_cast<float>(axis) : -9.0f; }
    float getButton(int device, int button) override { return device == 0 ? 0.25f * static_cast<float>(button) : -9.0f; }
    void getKeyboardAxisMapping(int axis, int* positiveKey, int* negativeKey) override {
        *positiveKey = 100 + axis;
        *negativeKey = 200 + axis;
    }
    int getKeyboardButtonMapping(int button) override { return 300 + button; }
    void setKeyboardAxisMapping(int axis, int positiveKey, int negativeKey) override {
        calls += "axisMapping " + std::to_string(axis) + " " + std::to_string(positiveKey) + " " +
                 std::to_string(negativeKey) + ";";
    }
    void setKeyboardButtonMapping(int button, int key) override {
        calls += "buttonMapping " + std::to_string(button) + " " + std::to_string(key) + ";";
    }
    void addListener(IInputEventListener*) override {}
    void warpMouse(float x, float y) override {
        calls += "warp " + std::to_string(x) + " " + std::to_string(y) + ";";
    }
    void setShowCursor(bool show) override { calls += std::string("cursor ") + (show ? "on" : "off") + ";"; }
    void enableKeyRepeat(bool) override {}
    void processEvents() override {}
    void resetKeyboardState() override {}

    std::string calls;
};

IInputDevice* g_current = nullptr;
IInputDevice* currentDevice() { return g_current; }

class InputScriptApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripts_ = createScriptSystem();
        ASSERT_NE(scripts_, nullptr);
        registerInputScriptFunctions(*scripts_, currentDevice);
        ASSERT_EQ(scripts_->executeString(R"(
function axis(i) return getInputAxis(i) end
function button(i) return getInputButton(i) end
function axisMapping(i) return getKeyboardAxisMapping(i) end
function buttonMapping(i) return getKeyboardButtonMapping(i) end
function steer()
    wrapMousePosition(0.25, 0.75)
    setShowMouseCursor(false)
    setKeyboardAxisMapping(2, 100, 97)
    setKeyboardButtonMapping(9, 32)
    return 1
end
)"),
                  0);
    }
    void TearDown() override {
        g_current = nullptr;
        destroyScriptSystem();
    }

    // Calls a probe with one integer argument; the frame keeps the results.
    ScriptCallFrame call(const char* function, int argument, int numResults) {
        ScriptCallFrame frame;
        frame.arg(0).setInt(argument);
        EXPECT_TRUE(scripts_->callFunction(function, frame, 1, numResults, nullptr)) << function;
        return frame;
    }

    IScriptSystem* scripts_ = nullptr;
};

TEST_F(InputScriptApiTest, ReadsAndWritesThroughTheDevice) {
    FakeInputDevice device;
    g_current = &device;
    EXPECT_FLOAT_EQ(argFloat(call("axis", 3, 1).result(0)), 3.5f);
    EXPECT_FLOAT_EQ(argFloat(call("button", 9, 1).result(0)), 2.25f);
    ScriptCallFrame mapping = call("axisMapping", 2, 2);
    EXPECT_EQ(argInt(mapping.result(0)), 102);
    EXPECT_EQ(argInt(mapping.result(1)), 202);
    EXPECT_EQ(argInt(call("buttonMapping", 7, 1).result(0)), 307);
    call("steer", 0, 1);
    EXPECT_EQ(device.calls, "warp 0.250000 0.750000;cursor off;axisMapping 2 100 97;buttonMapping 9 32;");
}

TEST_F(InputScriptApiTest, WithoutDeviceReadsZeroAndIgnoresWrites) {
    EXPECT_EQ(argFloat(call("axis", 1, 1).result(0)), 0.0f);
    EXPECT_EQ(argFloat(call("button", 1, 1).result(0)), 0.0f);
    ScriptCallFrame mapping = call("axisMapping", 0, 2);
    EXPECT_EQ(argInt(mapping.result(0)), 0);
    EXPECT_EQ(argInt(mapping.result(1)), 0);
    EXPECT_EQ(argInt(call("buttonMapping", 0, 1).result(0)), 0);
    EXPECT_EQ(argInt(call("steer", 0, 1).result(0)), 1);  // ran to its end
}

} // namespace
} // namespace talven
