#pragma once
// The seven tag texts the audio components read from and write into files.
#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace kvaudio {

// The comment may hold several comments, joined as the tag codec joins them
// (id3/Id3v2Comments.h: zero character, CR LF): each writer and view takes them
// apart as its target needs.
struct TagTexts {
    QString album, artist, comment, genre, title, track, year;
    // The language each comment came with, where the file's tag names one
    // (text, three-letter code): an MP3 output keeps it for the comments it
    // still holds. Not a text of its own.
    QList<std::pair<QString, QByteArray>> commentLanguages;
    bool isEmpty() const
    {
        return album.isEmpty() && artist.isEmpty() && comment.isEmpty() && genre.isEmpty() && title.isEmpty()
            && track.isEmpty() && year.isEmpty();
    }
};

} // namespace kvaudio
