#pragma once
// The ID3v1 tag of one MP3 file: the 128-byte block at the end of the file
// that begins with "TAG". Setting MP3File reads it; Update writes the fields
// back, in place or as a new block appended to the file.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "id3/Id3v1Block.h"
#include "tags/TagError.h"

namespace tagio {
class File;
struct TagChange;
} // namespace tagio

class cMP3ID3v1 {
public:
    QString MP3File() const { return m_sFile; }
    // Stores the path and reads its block. False when the file cannot be read
    // (LastError says why); the fields then hold their reset values.
    bool setMP3File(const QString& sFile);
    // The same, read from sFile open as `file` (a writer that holds it reads
    // it once through that descriptor).
    bool setMP3File(const QString& sFile, tagio::File& file);

    // Writes the fields into the file named by MP3File. False on any failure;
    // the file is then as it was. The write of both tags with the ID3v2 tag
    // left as it is (TagUpdate.cpp). A field that holds what the block read
    // held keeps its bytes there; a new block is written whole.
    bool Update();
    // The block Update writes, as the end of change, for the file open as
    // `file`. False (LastError set) when the file cannot take a block, or when
    // its end is no longer what the last read found there (another write
    // changed it since).
    bool PlanUpdate(tagio::File& file, tagio::TagChange& change);
    // The planned block is in the file now: the base of the next Update.
    void TagWritten(const QByteArray& block);
    // Whether Update would change the file: no block was read to keep, or a
    // field no longer holds what the block held.
    bool HasEdits() const;

    bool HasID3v1Tag() const { return m_bHasTag; }

    // A text field the next Update writes that the block cannot hold as it
    // stands: by name ("Title", "Artist", "Album", "Year", "Comment").
    struct FieldLoss {
        QString name;
        // A character kept is one Latin-1 lacks: the block holds "?" for it.
        bool replaced = false;
        // The text is longer than the field: the block holds its first `width` characters.
        bool cut = false;
        int width = 0;
    };
    std::vector<FieldLoss> UpdateLosses() const;

    QString Title() const { return m_sTitle; }
    void setTitle(const QString& v) { m_sTitle = v; }
    QString Artist() const { return m_sArtist; }
    void setArtist(const QString& v) { m_sArtist = v; }
    QString Album() const { return m_sAlbum; }
    void setAlbum(const QString& v) { m_sAlbum = v; }
    QString Year() const { return m_sYear; }
    void setYear(const QString& v) { m_sYear = v; }
    quint8 Track() const { return m_bytTrack; }
    void setTrack(quint8 v) { m_bytTrack = v; }
    QString Comment() const { return m_sComment; }
    void setComment(const QString& v) { m_sComment = v; }
    quint8 Genre() const { return m_bytGenre; }
    void setGenre(quint8 v) { m_bytGenre = v; }

    // The name of a genre index, "" for an index without one.
    QString GenreName(quint8 Genre) const;

    // The failure of the last member that can fail (Number 0 after a success).
    const TagError& LastError() const { return m_err; }

private:
    bool ReadID3v1Block(tagio::File* open = nullptr);
    // The text fields in the order of the block, each with the text Update
    // puts there and whether it puts it: over the block `was` (the one read,
    // found again at the write), only a field that no longer holds what it
    // held; without one, all of them.
    struct FieldWrite {
        const char* name;
        id3v1::FieldPlace place;
        QString text;
        bool written;
    };
    std::vector<FieldWrite> FieldWrites(const id3v1::Fields* was) const;

    QString m_sFile;
    bool m_bHasTag = false;
    QString m_sTitle, m_sArtist, m_sAlbum, m_sYear, m_sComment;
    quint8 m_bytGenre = 0;
    quint8 m_bytTrack = 0;
    // The file's last 128 bytes at the last read ("" for a shorter file),
    // when it could be read, and the fields of the block there, if any.
    bool m_bEndRead = false;
    QByteArray m_readEnd;
    std::optional<id3v1::Fields> m_read;
    TagError m_err;
};
