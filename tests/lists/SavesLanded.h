#pragma once
// An edit saves its list off the window's thread (lists/ListSaves.h): a test
// that reads a list file after an edit waits for the saves first.
#include "lists/ListSaves.h"

// The list saves asked so far have landed and their news are told.
inline bool listSavesLanded() { return WaitForListSaves(30 * 1000).isEmpty(); }
