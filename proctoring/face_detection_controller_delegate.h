#pragma once

#include <string>
#include <vector>

// What the face-detection controller reports to its owner. Every operation is
// called on one of the controller's worker threads, never on the UI thread:
// an implementation that changes a window posts that change to the UI thread
// and never waits for it. The default bodies do nothing.
class CFaceDetectionControllerDelegate {
public:
    virtual ~CFaceDetectionControllerDelegate() = default;

    // No usable camera.
    virtual void OnNoCamera() {}
    // Exactly one camera; the camera state is 1.
    virtual void OnCameraReady() {}
    // Result of opening camera 0.
    virtual void OnCameraOpenResult(bool ok) { (void)ok; }
    // Part of the interface; the controller never calls it.
    virtual void OnCameraHint(std::wstring text) { (void)text; }
    // Part of the interface; the controller never calls it.
    virtual void OnReadyNotice() {}
    // Several cameras: the candidate chooses one.
    virtual void OnCameraList(std::vector<std::string> names) { (void)names; }
    // Result of opening the chosen camera.
    virtual void OnChosenCameraResult(bool ok, std::wstring error) {
        (void)ok;
        (void)error;
    }
    // Result of turning the camera off and on again.
    virtual void OnRefreshResult(bool ok) { (void)ok; }
    // Result of opening the camera chosen in the camera test.
    virtual void OnCameraTestResult(bool ok) { (void)ok; }
    // The collection time ran out; count = time-outs of this face check so far.
    virtual void OnCollectTimeOut(int count) { (void)count; }
    // True once the face is found and the candidate should blink; false when
    // the collection ends.
    virtual void OnBlinkHint(bool show) { (void)show; }
    // The blink test passed: stop the top bar's animation.
    virtual void OnStopAnimation() {}
    // The face collection is finished (a FaceCollectResult value).
    virtual void OnCollectResult(int result) { (void)result; }
    // Part of the interface; the controller never calls it.
    virtual void OnCloseWindows(bool close, std::wstring text) {
        (void)close;
        (void)text;
    }
    // Result JSON of a monitoring snapshot, for the page.
    virtual void OnFaceCollectionResult(std::string json) { (void)json; }
    // Result JSON of a screen capture, for the page.
    virtual void OnSnapShotResult(std::string json) { (void)json; }
    // Result JSON of a form signature, for the page.
    virtual void OnFormSignResult(std::string json) { (void)json; }
    // A face library could not start (its models are missing or refused): no face check can
    // pass its blink test, and the candidate should learn so before trying one.
    virtual void OnFaceLibrariesUnavailable() {}
};
