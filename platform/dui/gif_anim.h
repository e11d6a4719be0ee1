#pragma once

// An animated image (a GIF of the resource zip) that plays on the window's timer, for running
// indicators such as the check window's "loading" animation.

#include "platform/dui/control.h"

typedef struct _GdkPixbufAnimation GdkPixbufAnimation;
typedef struct _GdkPixbufAnimationIter GdkPixbufAnimationIter;

namespace dui {

class CGifAnimUI : public CControlUI {
public:
    CGifAnimUI();
    ~CGifAnimUI() override;
    std::wstring GetClass() const override { return L"GifAnimUI"; }

    // Plays from where it stands; Stop also goes back to the first frame.
    void PlayGif();
    void PauseGif();
    void StopGif();
    bool IsPlaying() const { return playing_; }
    // Frames shown since the start (0 for the first frame).
    int GetFrameIndex() const { return frame_index_; }

    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void SetVisible(bool visible) override;
    void DoEvent(TEventUI& event) override;

protected:
    void PaintBkImage(cairo_t* cr) override;

private:
    bool Load();
    void Reset();
    void ScheduleNext();

    std::wstring file_;
    bool auto_play_ = true;
    bool playing_ = false;
    bool load_failed_ = false;
    int frame_index_ = 0;
    long elapsed_ms_ = 0;
    GdkPixbufAnimation* animation_ = nullptr;
    GdkPixbufAnimationIter* iter_ = nullptr;
};

} // namespace dui
