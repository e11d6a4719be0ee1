/*
 * Implements both the browser client delegate and the cookie visitor delegate by appending one
 * formatted string per call to calls. Take hands the collected list over and empties it, so each
 * test step sees only the calls made since the previous Take. Numbers are joined with spaces, and
 * the Add overloads put text in brackets.
 */
#pragma once

#include "browser/browser_client.h"
#include "foundation/text_helpers.h"

#include <string>
#include <vector>

// Writes every delegate call as one line, so tests compare sequences.
class RecordingDelegate : public CBrowserClientDelegate, public CCookieVisitorDelegate {
public:
    void OnBrowserCreated(int tab, int id) override { Add("created", tab, id); }
    void OnOpenUrlInNewTab(std::string url) override { calls.push_back("newtab " + url); }
    void OnTitleChange(int tab, std::wstring title) override {
        calls.push_back("title " + std::to_string(tab) + " " + WideToUtf8(title));
    }
    // The bool goes to the int overload, so a tab 2 that starts loading records "state 2 1". The
    // other two flags are not recorded.
    void OnLoadingStateChange(int tab, bool loading, bool, bool) override {
        Add("state", tab, loading);
    }
    void OnLoadStart(int tab, int id) override { Add("start", tab, id); }
    void OnLoadingProgress(int tab, int percent) override { Add("progress", tab, percent); }
    // The result is written as a word, for example "end 0 5 ok".
    void OnLoadEnd(int tab, int id, bool ok) override {
        calls.push_back("end " + std::to_string(tab) + " " + std::to_string(id) +
                        (ok ? " ok" : " failed"));
    }
    // Only the error code and the address are kept from the record.
    void OnLoadError(LoadErrorRecord record) override {
        calls.push_back("error " + std::to_string(record.error_code) + " " +
                        WideToUtf8(record.address));
    }
    void OnLogout(int id) override { Add("logout", id); }
    // Written as 1 or 0 through the int overload, as is OnExitKey.
    void OnFullscreenModeChange(bool on) override { Add("fullscreen", on); }
    void OnFaceCheck(int id) override { Add("facecheck", id); }
    // JSON goes in brackets, so OnFaceMonitor(4, "{}") records "facemonitor 4 [{}]".
    void OnFaceMonitor(int id, std::string json) override { Add("facemonitor", id, json); }
    void OnScreenCutting(int id, std::string json) override { Add("screencutting", id, json); }
    void OnAllBrowsersClosed() override { calls.push_back("allclosed"); }
    void OnScreenAndCapture(int id, std::string json) override { Add("capture", id, json); }
    void OnShowClientTitle(std::string text) override { calls.push_back("title-bar " + text); }
    void OnExamEnd() override { calls.push_back("examend"); }
    void OnExitKey(bool pressed) override { Add("exitkey", pressed); }
    void OnZoomChange(int percent) override { Add("zoom", percent); }
    void OnInputMethodText(std::wstring text) override {
        calls.push_back("ime " + WideToUtf8(text));
    }
    void OnUploadConfig(std::string json) override { calls.push_back("upload " + json); }
    void OnCourseData(std::string json) override { calls.push_back("course " + json); }
    void OnFormSign(int id, std::string json) override { Add("sign", id, json); }
    // CCookieVisitorDelegate
    void OnCookieUid(std::string uid, std::string extra) override {
        calls.push_back("uid [" + uid + "][" + extra + "]");
    }
    void OnCookieVisitDone(int id) override { Add("visitdone", id); }

    // The swap leaves calls empty for the next step.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
    // Public, so tests can also read or clear the list without taking it.
    std::vector<std::string> calls;

private:
    void Add(const char* what, int a) {
        calls.push_back(std::string(what) + " " + std::to_string(a));
    }
    void Add(const char* what, int a, int b) {
        calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    // Brackets keep text with spaces distinct from the number fields.
    void Add(const char* what, int a, const std::string& text) {
        calls.push_back(std::string(what) + " " + std::to_string(a) + " [" + text + "]");
    }
};
