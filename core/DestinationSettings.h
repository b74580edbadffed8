#pragma once
// The settings side of each destination format, one entry per entry of the
// destination table (components/audio/Destinations.h) and in its order: its
// page of the Audio Format dialog, the values that page stores under the
// destination's settings key (the variable each fills, the dialog's state
// before it reads them, and what a first run stores), and the settings call a
// job makes for it. The Audio Format dialog, the first run and the tools' jobs
// read this table and nothing else about the formats' settings: adding a
// format touches the two tables, its variables and its own page.
#include <QList>
#include <QString>
#include <array>
#include <variant>

#include "components/audio/Destinations.h"

class AudioJobTarget;
namespace kvaudio {
struct EncoderSettings;
}

// How a stored text goes into the control that edits it and back (the
// format settings store's value kinds): a list's entry text, taken as a
// number, as the text itself or as its position; a list's position; a check
// box; an option button; a bar's value; a link's caption.
enum class FormatValueKind { EntryNumber, EntryText, EntryPosition, Position, Check, Choice, Number, Caption };

// The format variable (core/FormatSettings.h) a stored value fills: a number,
// a flag or a text, as its kind says; none for the caption.
using FormatVariable = std::variant<std::monostate, int*, bool*, QString*>;

struct FormatValue {
    // The control that edits it; the stored value bears its name.
    QString name;
    FormatValueKind kind;
    // What the control's state is copied into.
    FormatVariable variable;
    // The dialog's state before it reads the store, as the store would hold
    // it; null where the page sets it itself (a codec's first format).
    QString loadState;
    // What a first run stores.
    QString firstRun;
};

struct DestinationSettings {
    int code;
    // The object name of its page in the Audio Format dialog.
    const char* page;
    // Its stored values, in the order the dialog reads and writes them.
    QList<FormatValue> values;
    // A job's settings call for it, from the settings of every format.
    void (*handOver)(AudioJobTarget& target, const kvaudio::EncoderSettings& settings);
};

using DestinationSettingsTable = std::array<DestinationSettings, kvaudio::kDestinationCount>;

// Every destination's settings, in the destination table's order.
const DestinationSettingsTable& destinationSettings();
// By output code; null for a code no format has.
const DestinationSettings* destinationSettingsByCode(int code);
