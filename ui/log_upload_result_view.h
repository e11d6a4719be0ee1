#pragma once

// The window that tells the candidate how a log upload ended. The outcome reaches it as a task on
// the UI thread that carries the outcome's own type, in place of a message whose record meant
// different things by wParam.

#include <string>

class CLogUploadResultView {
public:
    // UI thread. An empty error text means the upload went through. May run a modal message
    // window.
    virtual void ShowLogUploadResult(const std::wstring& error) = 0;

protected:
    ~CLogUploadResultView() = default;
};
