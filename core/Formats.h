#pragma once
// The audio formats the program accepts, and the destination formats it can
// produce, each switched on or off at build time.
#include <QString>
#include <QStringList>
#include <array>

#include "components/audio/Destinations.h"

class QComboBox;

// The destination switches, 1 = offered, 0 = not offered; set by
// SetSupportedDestinations. Each name is its format's place in one array,
// which DestinationOffered reads by output code.
extern int& g_lDestWAV;
extern int& g_lDestACM;
extern int& g_lDestMP3;
extern int& g_lDestWMA;
extern int& g_lDestOGG;
extern int& g_lDestAPE;

// The open dialog's filter: caption and pattern pairs, each part followed by a NUL.
QString GetAudioFilesFilter();
// Sets the switches from the build-time table.
QString SetSupportedDestinations();
// Clears the box and adds the entry text of every switched-on format, WAV first.
void FillDestinationFormats(QComboBox* combo);
// Whether the destination of that output code is switched on, as
// SetSupportedDestinations last set it; false for a code no format has.
bool DestinationOffered(int code);
// 0 WAV, 1 ACM, 2 MP3, 3 WMA, 4 OGG, 5 APE by the text's first three letters
// (any case); 0 for anything else.
int GetDestinationFormatIndex(const QString& text);

// The combo entry texts, by format index. They are stored as settings, so
// they never change.
const QStringList& DestinationFormatTexts();

// The six output file-name templates a template box starts with, the
// first of them the one a first run chooses.
const QStringList& DesignFileNameTemplates();

// A switch for each destination, by format index (WAV first).
using DestinationSwitches = std::array<int, kvaudio::kDestinationCount>;

// The default edition's table (WAV, ACM, MP3, WMA on; OGG, APE off),
// whichever edition this build is.
DestinationSwitches DefaultEditionDestinations();

// Replaces the build-time table, so that tests can offer formats this
// edition leaves out; DestinationTable gives it as it stands, to put back.
void SetDestinationTable(const DestinationSwitches& switches);
DestinationSwitches DestinationTable();
void SetAllDestinationsOn();
