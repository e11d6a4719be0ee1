#pragma once

// What the exam window changes on the machine while it is open, held as one object: made, it
// keeps the window out of the program's own screen captures (a screenshot lifts this for its one
// shot) and forbids locking the workstation; gone, it gives all of that back and also switches
// the debug-level flag off and every input method on again. The window makes it when it starts
// and lets it go in its final message, or in its destructor when it was taken down without one.

class ExamMachineChanges {
public:
    // capture_window: the window's id on the X server (0: none, nothing to exclude).
    explicit ExamMachineChanges(unsigned long capture_window);
    ~ExamMachineChanges();
    ExamMachineChanges(const ExamMachineChanges&) = delete;
    ExamMachineChanges& operator=(const ExamMachineChanges&) = delete;

private:
    unsigned long capture_excluded_ = 0;
};
