#pragma once
// How a window that cannot close yet tells the exit that it goes by itself.
// A window whose close must wait for its work (a write that has its file)
// refuses the close, marks itself, and closes itself (and goes) once the work
// has ended and been told; the exit waits for it. A window that refuses its
// close without the mark is left as it is: the exit never deletes a window
// that refused to close.
class QWidget;

void SetClosesOnceDone(QWidget* window, bool closes);
bool ClosesOnceDone(const QWidget* window);
