#pragma once
// The main grid once a list or a disc has given it its rows.
class MainWindowServices;
class cGrid;

// The main grid after a load gave it rows: the empty-list picture hides, the
// grid redraws with its first row selected (the last one when the options say
// so) and the status reads "Ready.".
void ShowLoadedRows(MainWindowServices* w, cGrid* grid);
