#pragma once
// The top of the program, where the way out is taken (platform/WayOut.h
// says how it is asked for and how every loop open is left first).
class QuitOnTermination;

// From now on a termination signal asks for the way out: the program ends
// as its Exit ends it, without the exit's question (nobody is there to
// answer it) and without its refusal while a tool job runs.
void AskForWayOutOnTermination(QuitOnTermination& termination);

// Runs the program's loop until the way out is asked for (not at all when
// it was asked already, as by a signal during the start), then takes it.
// Returns the program's exit code.
int RunToTheWayOut();

// The way out itself, called where no window has a loop of its own on the
// stack: the main window's teardown (which unloads every other window and
// lets the list saves under way land while their files answer), then the
// wait for the tag writes under way (a closed window's included), said in a
// small window of its own when it takes long, then the windows deleted.
// Returns the program's exit code, 0.
int TakeTheWayOut();
