#pragma once
// The MP3 Tags Editor: one MP3 file's ID3v1 and ID3v2 texts, shown and
// written back through the two tag classes. It stays open beside the main
// window. What it has no box for is left in the file as it was.
#include <QByteArray>
#include <QDialog>
#include <memory>

#include "tags/TagEditJob.h"
#include "tags/TagWorker.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class cTabControl;
class cMP3ID3v1;
class cMP3ID3v2;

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
    // What the window waits for, when it waits (another program that holds
    // the file), or why the file's tags cannot be written.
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
    // choice): the file is read by the tag worker, and the boxes and Apply
    // take no input until then. A file whose tags cannot be written shows
    // them with Apply off and says why.
    void TagsShown();
    // An Apply has ended and said so (done, nothing to write, refused or
    // failed): the file is written by the tag worker, and the boxes, Apply
    // and the file choice take no input until then. Closed while another
    // program still holds the file, the window gives the write up and says
    // so; closed once the write has the file, it goes, and the write's end
    // is told by the program without it.
    void ApplyEnded();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void LoadTagsFromFile(const QString& path);
    void ShowLoadWaiting(const QString& path);
    void ShowApplyWaiting(const QString& path, bool waiting);
    void setStatus(const QString& text);
    void ShowLoadedTags(const TagLoad& loaded);
    void ShowApplyResult(const QString& path, const TagEditorTexts& boxes, const TagEditResult& result);
    void TellApplyResult(const QString& path, const TagEditorTexts& boxes, const TagEditResult& result);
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
    TagWorker::TicketPtr m_apply;
    QString m_applyPath;
    bool m_bLoading = false;
    // Why the tags shown cannot be written; "" when they can.
    QString m_unwritable;

    TagEditorTexts m_loadedBoxes;
    TagEditorTexts m_loadedV1;
    TagEditorTexts m_loadedV2;
    // The file as the load (or the last Apply) left it.
    TagFileState m_loadedState;
};

// The editor, created (and loaded) on first use; closing unloads it.
FrmMP3TagsEditor* g_frmMP3TagsEditor();
bool g_frmMP3TagsEditorLoaded();
