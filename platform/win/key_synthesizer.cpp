#include "platform/win/key_synthesizer.h"

#include <algorithm>
#include <mutex>

namespace qs::win {

bool RecordingKeySynthesizer::IsKeyDown(int virtualKey) {
    return std::find(down_.begin(), down_.end(), virtualKey) != down_.end();
}

void RecordingKeySynthesizer::SendKey(int virtualKey, bool down) {
    events_.push_back(KeyEvent{virtualKey, down});
    SetKeyDown(virtualKey, down);
}

void RecordingKeySynthesizer::SetKeyDown(int virtualKey, bool down) {
    const auto found = std::find(down_.begin(), down_.end(), virtualKey);
    if (down && found == down_.end()) {
        down_.push_back(virtualKey);
    } else if (!down && found != down_.end()) {
        down_.erase(found);
    }
}

namespace {

std::mutex& InstallLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

KeySynthesizer* gInstalled = nullptr;

} // namespace

KeySynthesizer& GetKeySynthesizer() {
    std::lock_guard<std::mutex> guard(InstallLock());
    if (gInstalled != nullptr) {
        return *gInstalled;
    }
    // Made once and kept for the life of the process.
    static KeySynthesizer* fallback = [] {
        std::unique_ptr<KeySynthesizer> x11 = CreateX11KeySynthesizer();
        if (x11) {
            return x11.release();
        }
        return static_cast<KeySynthesizer*>(new RecordingKeySynthesizer);
    }();
    return *fallback;
}

void SetKeySynthesizer(KeySynthesizer* synthesizer) {
    std::lock_guard<std::mutex> guard(InstallLock());
    gInstalled = synthesizer;
}

} // namespace qs::win
