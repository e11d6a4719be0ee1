/*
 * Checks key synthesis in two back ends. The X11 one sends right Shift through XTest and sees it
 * in the live key state, where it also counts as generic Shift but not as left Shift. The
 * recording one keeps each sent event along with the resulting up or down state.
 */
#include "platform/win/key_synthesizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Polls up to 100 times 10 ms apart, about one second, because the reported key state may lag
// behind the sent event.
bool WaitForKeyState(qs::win::KeySynthesizer& keys, int virtualKey, bool down) {
    for (int i = 0; i < 100; ++i) {
        if (keys.IsKeyDown(virtualKey) == down) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(X11KeySynthesizerTest, SynthesizedKeysShowInTheKeyState) {
    std::unique_ptr<qs::win::KeySynthesizer> keys = qs::win::CreateX11KeySynthesizer();
    ASSERT_NE(keys, nullptr) << "needs an X display with XTest";
    EXPECT_FALSE(keys->IsKeyDown(qs::win::kVkRShift));
    keys->SendKey(qs::win::kVkRShift, true);
    EXPECT_TRUE(WaitForKeyState(*keys, qs::win::kVkRShift, true));
    EXPECT_TRUE(keys->IsKeyDown(qs::win::kVkShift));
    EXPECT_FALSE(keys->IsKeyDown(qs::win::kVkLShift));
    keys->SendKey(qs::win::kVkRShift, false);
    EXPECT_TRUE(WaitForKeyState(*keys, qs::win::kVkRShift, false));
}

TEST(X11KeySynthesizerTest, RecordingBackEndKeepsEventsAndState) {
    qs::win::RecordingKeySynthesizer keys;
    keys.SendKey(qs::win::kVkLWin, true);
    EXPECT_TRUE(keys.IsKeyDown(qs::win::kVkLWin));
    keys.SendKey(qs::win::kVkLWin, false);
    EXPECT_FALSE(keys.IsKeyDown(qs::win::kVkLWin));
    EXPECT_EQ(keys.Events().size(), 2u);
}

} // namespace
