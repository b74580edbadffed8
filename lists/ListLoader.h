#pragma once
// Showing a tree node in the main grid, and clearing a list.
#include "components/controls/cImageList.h"
#include "components/controls/cTreeView.h"
#include "lists/AnswerBound.h"

// Shows a node: a list's items (one row per record whose audio file opens,
// with its length, size and date read from the file), a CD drive's tracks
// (ShowCDTracks), nothing for a root.
// While a load runs, and on the way out, every further call returns at once.
// The list file is read and its records turned into rows on worker threads,
// which open each distinct audio file once; the window's thread never opens
// one, and keeps handling its events (all but clicks and keys) meanwhile. On
// return every row and cell is in place.
// An audio file whose read has not answered within ListFileAnswerBoundMs (a
// share that stopped) is passed over: its records stay in the list, not
// shown, the rows after it come, and the status bar names the file. A list
// file that stops answering as long ends the load where it is: the rows read
// so far stay, the status bar names the file, and the list is not complete.
// The way out leaves a load where it is: the rows shown so far stay, and the
// list is not complete (no save writes it over its file).
void cTreeView1_NodeClick(cTreeNode node);

// Rows a load hands the grid at a time (and adds to the summary's totals).
constexpr int kLoadRowBatch = 256;

// Asks, then clears the shown list (DoClearTheList).
void ClearTheList();
// Empties the selected list's file (written in place: a failed write keeps
// the file as it was) and shows the list again.
void DoClearTheList();
