#pragma once

// Message boxes behind a provider: the GTK window host installs one that shows a dialog; without
// it the text goes to the standard error stream and the box answers IDOK; tests record them.

#include "platform/win/win_types.h"

#include <memory>
#include <string>
#include <vector>

class IMessageBoxProvider {
public:
    virtual ~IMessageBoxProvider() = default;
    virtual int Show(HWND owner, const std::wstring& text, const std::wstring& caption,
                     UINT type) = 0;
};

struct MessageBoxRecord {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
};

class RecordingMessageBox : public IMessageBoxProvider {
public:
    explicit RecordingMessageBox(int answer = IDOK) : answer_(answer) {}
    int Show(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override;
    const std::vector<MessageBoxRecord>& Shown() const { return shown_; }

private:
    int answer_;
    std::vector<MessageBoxRecord> shown_;
};

// Installs a provider and answers the previous one (nullptr for the built-in one).
std::unique_ptr<IMessageBoxProvider>
InstallMessageBoxProvider(std::unique_ptr<IMessageBoxProvider> provider);

int MessageBoxW(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);
