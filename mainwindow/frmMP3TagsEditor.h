#pragma once
// The MP3 Tags Editor: one MP3 file's ID3v1 and ID3v2 texts, shown and
// written back through the two tag classes. It stays open beside the main
// window. What it has no box for is left in the file as it was.
#include <QByteArray>
#include <QDialog>
#include <functional>
#include <memory>

#include "tags/TagEditJob.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class cTabControl;
class cMP3ID3v1;
class cMP3ID3v2;
struct TagEditorMailbox;

class FrmMP3TagsEditor : public QDialog {
    Q_OBJECT
public:
    explicit FrmMP3TagsEditor(QWidget* parent = nullptr);
    ~FrmMP3TagsEditor() override;

    QWidget* picTitle = nullptr;
    QLabel* lblTitleMain = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cboID3 = nullptr;
    QLabel* lblSourceFIle = nullptr;
    QPlainTextEdit* sSourceFile = nullptr;
    QPushButton* cmdSelectFile = nullptr;
    cTabControl* cTabControl1 = nullptr;
    QWidget* froGeneral = nullptr;
    QWidget* froAdvanced = nullptr;
    QWidget* froLyric = nullptr;

    QLineEdit* txtTitle = nullptr;
    QLineEdit* txtArtist = nullptr;
    QLineEdit* txtAlbum = nullptr;
    QLineEdit* txtYear = nullptr;
    QPlainTextEdit* txtDescription = nullptr;
    QLineEdit* txtTrackNum = nullptr;
    QComboBox* cboGenre = nullptr;
    QLineEdit* txtOriginalArtist = nullptr;
    QLineEdit* txtURL = nullptr;
    QLineEdit* txtEncodedBy = nullptr;
    QLineEdit* txtCopyright = nullptr;
    QPlainTextEdit* txtLyric = nullptr;

    QPushButton* cmdApply = nullptr;
    QPushButton* cmdClose = nullptr;
    // What the window waits for, when it waits: another program that holds
    // the file, or a write that must end before the window closes.
    QLabel* lblStatus = nullptr;

    void Form_Load();
    void cboID3_Click();
    void cTabControl1_TabClick(int lTab);
    void cmdSelectFile_Click();
    void cmdApply_Click();
    void cmdClose_Click();

public slots:
    void reject() override;

signals:
    // The boxes show the tags of the file just chosen (or of the new version
    // choice): the file is read on a worker, and the boxes and Apply take no
    // input until then.
    void TagsShown();
    // An Apply has ended and said so (done, refused or failed): the file is
    // written on a worker, and the boxes, Apply and the file choice take no
    // input until then. Closed while another program still holds the file,
    // the window gives the write up and says so; closed once the write has
    // the file, it waits for its end and tells it, then goes.
    void ApplyEnded();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    struct ApplyResult;
    struct ApplyControl;

    void LoadTagsFromFile(const QString& path);
    void ShowLoadWaiting(quint64 load, const QString& path);
    void ShowApplyWaiting(const ApplyControl* apply, bool waiting);
    void setStatus(const QString& text);
    void ShowLoadedTags(quint64 load, const cMP3ID3v1& v1, const cMP3ID3v2& v2, const TagFileState& state);
    void ShowApplyResult(const ApplyResult& r);
    void TellApplyResult(const ApplyResult& r);
    // The boxes, Apply, the version choice and the file choice: off while a
    // load or a write is out. Close stays on.
    void takeInput();
    void placePages();
    cMP3ID3v1& id3v1();
    cMP3ID3v2& id3v2();
    // The genre entry chosen for a text: exact name first, then the first
    // name that contains it; -1 when nothing matches (0, the blank entry, for "").
    int matchGenre(const QString& text) const;
    TagEditorTexts boxTexts() const;

    std::unique_ptr<cMP3ID3v1> m_cID3v1;
    std::unique_ptr<cMP3ID3v2> m_cID3v2;
    bool m_bReadV1 = false;
    bool m_bWriteV1 = false;
    bool m_bReadV2 = false;
    bool m_bWriteV2 = false;
    // Set while the window itself fills the boxes, so that only the user's
    // changes count as edits of the genre.
    bool m_bFilling = false;
    bool m_bGenreEdited = false;
    bool m_bWriting = false;
    // The Apply out, which a close gives up while it waits for the file.
    std::shared_ptr<ApplyControl> m_apply;
    // Closed while its write has the file: the window closes once the
    // write's end is told.
    bool m_bClosing = false;
    // The load whose tags the boxes wait for; an older load's result is dropped.
    quint64 m_loadGeneration = 0;
    bool m_bLoading = false;
    std::shared_ptr<TagEditorMailbox> m_mailbox;

    TagEditorTexts m_loadedBoxes;
    TagEditorTexts m_loadedV1;
    TagEditorTexts m_loadedV2;
    // The file as the load (or the last Apply) left it.
    TagFileState m_loadedState;
};

// The editor, created (and loaded) on first use; closing unloads it.
FrmMP3TagsEditor* g_frmMP3TagsEditor();
bool g_frmMP3TagsEditorLoaded();

// For tests: the hook runs on the editor's worker before a load reads the
// file and before an Apply reads and writes it.
void setTagEditorFileHook(std::function<void()> hook);
// For tests: the hook runs on a load's worker after each read of the file,
// before the check that no write came in between.
void setTagEditorReadHook(std::function<void()> hook);
// For tests: the editor's workers still running. A worker that has ended
// has posted its result to its window (dropped when the window is gone).
int tagEditorWorkersRunning();
