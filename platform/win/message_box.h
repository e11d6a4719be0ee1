#pragma once

// Message boxes behind a provider: the GTK window host installs one that shows a dialog; without
// it the text goes to the standard error stream and the box answers IDOK; tests record them.

#include "platform/win/win_types.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class IMessageBoxProvider {
public:
    virtual ~IMessageBoxProvider() = default;
    virtual int Show(HWND owner, const std::wstring& text, const std::wstring& caption,
                     UINT type) = 0;
    // Ends every box this provider shows: each answers 0. UI thread.
    virtual void DismissAll() {}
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

// Answers the button the user chose (IDOK, IDYES, ...), or 0 for a box that got no answer: it was
// dismissed by DismissOpenMessageBoxes.
int MessageBoxW(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);

// As MessageBoxW, for a box that nobody may be able to answer (another program holds the pointer
// and the keyboard): it closes by itself once `bound` has passed, answering 0, as a dismissed box
// does. UI thread.
int MessageBoxWithin(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type,
                     std::chrono::milliseconds bound);

// Ends every message box that waits for the user, as when the session ends while one is up: each
// answers 0, and the code that asked goes on. UI thread.
void DismissOpenMessageBoxes();
