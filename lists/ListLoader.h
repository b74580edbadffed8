#pragma once
// Showing a tree node in the main grid, and clearing a list.
#include "components/controls/cImageList.h"
#include "components/controls/cTreeView.h"

// Shows a node: a list's items (one row per record whose audio file opens,
// with its length, size and date read from the file), a CD drive's tracks
// (ShowCDTracks), nothing for a root.
// While a load runs, every further call returns at once. The list file is read
// and its records turned into rows on worker threads, which open each distinct
// audio file once; the window's thread never opens one, and keeps handling
// its events (all but clicks and keys) meanwhile. On return every row and
// cell is in place.
void cTreeView1_NodeClick(cTreeNode node);

// Rows a load hands the grid at a time (and adds to the summary's totals).
constexpr int kLoadRowBatch = 256;

// Asks, then clears the shown list (DoClearTheList).
void ClearTheList();
// Empties the selected list's file (written in place: a failed write keeps
// the file as it was) and shows the list again.
void DoClearTheList();
