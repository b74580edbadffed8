#pragma once
// The one way out of the program. Whatever ends it (its Exit command, the
// main window's close box, the shutdown after a job, a termination signal)
// asks for the way out here, once it has asked the user what it asks. From
// that moment every event loop open is left: a popup menu closes, the run of
// a modal dialog or a box ends as by its Cancel, a wait for a worker returns
// as if stopped; and every loop started from then on returns at once. So the
// code unwinds to the top of the program, where no window has a loop of its
// own on the stack any more, and the top takes the way out: it tears the
// windows down (deleted under a loop of its own, a window takes the loop's
// objects with it while that loop still runs), lets the tag writes end and
// ends the program.
//
// On the way out nothing asks the user any more: a message box answers at
// once as by its safe button (platform/MessageBox.h) and leaves its text on
// standard error; a file or colour dialog returns cancelled.

namespace platform {

// True when this call asked first; a later ask changes nothing.
bool askForWayOut();
bool onWayOut();

// Tests: the program runs on as if the way out had never been asked, its
// loops running again.
void forgetWayOut();

} // namespace platform
