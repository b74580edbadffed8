/*
 * Copies files in two ways and provides the window that shows a copy. CopyWholeFile works on raw
 * descriptors: it writes a hidden part file next to the destination and renames it into place only
 * when the whole source arrived unchanged. FileCopyClass::Copy reads in chunks through QFile into
 * a QSaveFile, updating a percentage and yielding to the event loop between chunks. FrmFileCopy
 * runs such a copy of the globals g_sSourceFile and g_sDestFile, polls its percentage from a timer
 * while it yields, and refuses to close until the copy returns. g_frmFileCopy keeps at most one
 * window alive at a time.
 */
#include "core/FileCopy.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "components/controls/cProgressBar.h"
#include "core/CommonLook.h"
#include "core/MainWindowServices.h"
#include "core/WindowHelpers.h"
#include "platform/DoEvents.h"
#include "platform/MessageBox.h"
#include "platform/WayOut.h"

namespace {

// The chunk Copy uses when no cache size above 0 was set.
const long kDefaultChunk = 32000;

} // namespace

// Returns false when either path is missing or cannot be stat'ed. Equal canonical paths answer at
// once; otherwise the same device and inode also count as one file, which catches hard links to
// it.
bool SameFile(const QString& a, const QString& b)
{
    const QFileInfo ia(a), ib(b);
    if (!ia.exists() || !ib.exists())
        return false;
    if (ia.canonicalFilePath() == ib.canonicalFilePath())
        return true;
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Reads errno when it is called, so it must come before any other call that could change errno.
QString osError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Closes a descriptor when it goes out of scope.
struct Fd {
    // -1 means nothing is owned; callers that close the descriptor themselves reset it to -1 so
    // the destructor does not close it twice.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// The destination is either left as it was or replaced whole. step, when given, gets the bytes
// copied so far and the total after each piece, and stops the copy by returning false. why, when
// not null, receives the reason on failure.
bool CopyWholeFile(const QString& source, const QString& destination,
                   const std::function<bool(qint64 copied, qint64 size)>& step, QString* why)
{
    // Writes the reason only when why is not null, and returns false so each failure is a single
    // return.
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    Fd in;
    // Not blocking: a FIFO in the source's place must not hang the open.
    in.fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // fstat on the open descriptor, not the path, so the checks apply to the very file that will
    // be read.
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0)
        return fail("The file could not be read:\r\n" + source + "\r\n" + osError());
    // Directories, devices and FIFOs are refused; only regular files have a size that can bound
    // the copy.
    if (!S_ISREG(st.st_mode))
        return fail("The file to copy is not a regular file:\r\n" + source);
    if (destination.isEmpty())
        return fail(QStringLiteral("No file to copy to."));
    if (SameFile(source, destination))
        return fail("A file cannot be copied onto itself:\r\n" + destination);
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const QFileInfo dest(destination);
    QString part;
    Fd out;
    // Up to 100 random hex names are tried; O_EXCL refuses a name that already exists. Any error
    // other than EEXIST ends the loop at once, and its errno feeds the message below.
    for (int attempt = 0; out.fd < 0 && attempt < 100; ++attempt) {
        part = dest.absolutePath() + "/." + dest.fileName() + "." +
               QString::number(QRandomGenerator::global()->generate(), 16) + ".part";
        out.fd = ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd < 0 && errno != EEXIST)
            break;
    }
    if (out.fd < 0)
        return fail("The file could not be created:\r\n" + destination + "\r\n" + osError());
    // From here on every failure must remove the part file, so each one goes through abandon.
    auto abandon = [&](const QString& text) {
        ::unlink(QFile::encodeName(part).constData());
        return fail(text);
    };

    // The file's size at the start bounds the copy: a file that keeps
    // growing cannot keep it going, and one that changed fails it below.
    constexpr qint64 kStep = 8 << 20;
    // The size comes from the fstat taken at the start, so the loop never reads past it.
    const qint64 size = st.st_size;
    qint64 copied = 0;
    // Starts with in-kernel copying. The first error showing it is unsupported switches to the
    // buffer for the rest, and the continue retries the same piece.
    bool inKernel = true;
    std::unique_ptr<char[]> buffer;
    while (copied < size) {
        // Pieces are at most 8 MiB: a 20 MiB file goes as 8, 8 and 4 MiB.
        const qint64 want = std::min(kStep, size - copied);
        ssize_t n = -1;
        if (inKernel) {
            n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, size_t(want), 0);
            // Not between these files (older kernels, other file systems): through a buffer.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer.reset(new char[1 << 20]);
            // A buffered read takes at most 1 MiB, so an 8 MiB piece becomes several passes.
            n = ::read(in.fd, buffer.get(), size_t(std::min<qint64>(want, 1 << 20)));
            // Writes until all n bytes have gone, since write may take fewer. An interrupted write
            // is retried, and a zero-byte write counts as failure.
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out.fd, buffer.get() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return abandon("The file could not be written:\r\n" + destination + "\r\n" + osError());
                done += w;
            }
        }
        // An interrupted read or copy_file_range is retried without counting anything.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return abandon("The file could not be copied:\r\n" + source + "\r\n" + osError());
        // An early end of file stops the loop; the size check below then reports that the file
        // changed.
        if (n == 0)
            break;
        copied += n;
        // step is called once per piece, never on the pass that switches to the buffer.
        if (step && !step(copied, size))
            return abandon(QStringLiteral("The copy was stopped."));
    }
    struct stat after {};
    // A size or modification time that differs from the start, or a short copy, fails the whole
    // copy, so a file written to mid-copy is never delivered.
    if (::fstat(in.fd, &after) != 0 || copied != size || after.st_size != size ||
        after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return abandon("The file changed while it was copied:\r\n" + source);
    // Write errors can first show at close, so close is checked. The descriptor is marked as
    // closed either way so Fd does not close it again.
    if (::close(out.fd) != 0) {
        out.fd = -1;
        return abandon("The file could not be written:\r\n" + destination + "\r\n" + osError());
    }
    out.fd = -1;
    // The part file sits in the destination's own directory, so rename replaces the destination in
    // one step on the same file system.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(destination).constData()) != 0)
        return abandon("The file could not be written:\r\n" + destination + "\r\n" + osError());
    return true;
}

// Records the reason, clears success and returns false.
bool FileCopyClass::fail(const QString& text)
{
    m_errorText = text;
    m_sucessfull = false;
    return false;
}

// Resets the result, percentage and error first, so a reused object never reports an earlier copy.
// Every exit after the QSaveFile opens either commits or cancels it, so the destination keeps its
// old content unless the copy finished.
void FileCopyClass::Copy(const QString& SourceFile, const QString& Destination)
{
    // For example, the dialog's setCacheSize(8000) gives chunks of 8000 bytes.
    const qint64 chunk = m_cacheSize > 0 ? m_cacheSize : kDefaultChunk;
    m_errorText.clear();
    m_sucessfull = false;
    m_percentReady = 0;

    const QFileInfo source(SourceFile);
    if (SourceFile.isEmpty() || !source.isFile()) {
        fail("The file to copy does not exist:\r\n" + SourceFile);
        return;
    }
    if (Destination.isEmpty()) {
        fail(QStringLiteral("No file to copy to."));
        return;
    }
    if (SameFile(SourceFile, Destination)) {
        fail("A file cannot be copied onto itself:\r\n" + Destination);
        return;
    }

    QElapsedTimer clock;
    clock.start();

    QFile in(SourceFile);
    if (!in.open(QIODevice::ReadOnly)) {
        fail("The file could not be read:\r\n" + SourceFile + "\r\n" + in.errorString());
        return;
    }
    QSaveFile out(Destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail("The file could not be created:\r\n" + Destination + "\r\n" + out.errorString());
        return;
    }
    auto abandon = [&](const QString& text) {
        out.cancelWriting();
        fail(text);
    };
    auto writeAll = [&](const QByteArray& data) { return out.write(data) == data.size(); };

    const qint64 length = in.size();
    // A file shorter than one chunk, including an empty one, is read and written in one go without
    // yielding to the event loop.
    if (length < chunk) {
        const QByteArray all = in.readAll();
        if (all.size() != length)
            return abandon("The file could not be read:\r\n" + SourceFile);
        if (!writeAll(all))
            return abandon("The file could not be written:\r\n" + Destination + "\r\n" + out.errorString());
    } else {
        // At most two chunks wait in memory; each chunk read yields once.
        qint64 readSize = chunk;
        qint64 position = 0;
        qint64 written = 0;
        QByteArray pending;
        while (position < length) {
            // Any short read fails the copy, because readSize never asks for more than remains.
            const QByteArray part = in.read(readSize);
            if (part.size() != readSize)
                return abandon("The file could not be read:\r\n" + SourceFile);
            position += part.size();
            pending += part;
            // Data is written once two chunks have gathered: with 8000-byte chunks, 16000 bytes go
            // out after every second read.
            if (pending.size() >= 2 * chunk) {
                if (!writeAll(pending))
                    return abandon("The file could not be written:\r\n" + Destination + "\r\n" + out.errorString());
                written += pending.size();
                pending.clear();
            }
            // The percentage counts bytes written, not bytes read, so it lags behind by up to two
            // chunks: 48000 of 100000 written gives 48.
            m_percentReady = int(std::lround(100.0 * double(written) / double(length)));
            // Lets the dialog's Timer1 and repainting run; any handler it triggers runs inside
            // this loop.
            DoEvents();
            // The program quits: the copy stops, the destination as it was.
            if (platform::onWayOut())
                return abandon(QStringLiteral("The copy was stopped: the program is quitting."));
            // The last read shrinks to what remains: with a length of 100000 and 8000-byte chunks,
            // position 96000 sets readSize to 4000.
            if (length - position < readSize)
                readSize = length - position;
        }
        // Writes the remainder of fewer than two chunks.
        if (!pending.isEmpty() && !writeAll(pending))
            return abandon("The file could not be written:\r\n" + Destination + "\r\n" + out.errorString());
    }
    in.close();
    // Only commit replaces the destination; if it fails, the old file stays.
    if (!out.commit()) {
        fail("The file could not be written:\r\n" + Destination + "\r\n" + out.errorString());
        return;
    }
    m_sucessfull = true;
    m_percentReady = 100;
    // Whole seconds, rounded: 1499 ms gives 1.
    m_secondsTaken = long(std::lround(clock.elapsed() / 1000.0));
}

// ---------------------------------------------------------------------------

namespace {
// QPointer becomes null when the window deletes itself on close, which lets g_frmFileCopy build a
// new one.
QPointer<FrmFileCopy>& windowRef()
{
    static QPointer<FrmFileCopy> p;
    return p;
}
} // namespace

// Builds the layout and the timers but starts none of them; the copy begins only when tmrStart or
// OK fires.
FrmFileCopy::FrmFileCopy(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("g_frmFileCopy");
    setWindowTitle(QStringLiteral("File Copy"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(TwipsToPixels(8355), TwipsToPixels(2895));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 8);

    BuildTitleStrip(this, QStringLiteral("File Copy"), picTitle, lblTitle);
    root->addWidget(picTitle);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 8, 12, 0);
    Label1 = new QLabel(QStringLiteral("From:"), this);
    Label1->setObjectName("Label1");
    lblFrom = new QLabel(this);
    lblFrom->setObjectName("lblFrom");
    Label2 = new QLabel(QStringLiteral("To:"), this);
    Label2->setObjectName("Label2");
    lblTo = new QLabel(this);
    lblTo->setObjectName("lblTo");
    // Plain text shows paths literally. A minimum width of 1 lets a long path be cut instead of
    // pushing against the fixed dialog size.
    for (QLabel* l : {lblFrom, lblTo}) {
        l->setTextFormat(Qt::PlainText);
        l->setMinimumWidth(1);
    }
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(lblFrom, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(lblTo, 1, 1);
    grid->setColumnStretch(1, 1);
    root->addLayout(grid);

    lblState = new QLabel(QStringLiteral("State"), this);
    lblState->setObjectName("lblState");
    lblState->setContentsMargins(12, 0, 12, 0);
    root->addWidget(lblState);

    ProgressBar1 = new XP_ProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->addWidget(ProgressBar1);
    root->addLayout(barRow);
    root->addStretch(1);

    cmdOk = new QPushButton(QStringLiteral("OK"), this);
    cmdOk->setObjectName("cmdOk");
    QFont bf = cmdOk->font();
    bf.setBold(true);
    cmdOk->setFont(bf);
    cmdOk->setAutoDefault(false);
    cmdExit = new QPushButton(QStringLiteral("Exit"), this);
    cmdExit->setObjectName("cmdExit");
    cmdExit->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 0, 12, 0);
    buttons->addStretch(1);
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdExit);
    root->addLayout(buttons);

    tmrStart = new QTimer(this);
    tmrStart->setObjectName("tmrStart");
    // tmrStart starts the copy 100 ms after it is started, Timer1 shows progress each second
    // during a copy, and tmrEnd closes the window 100 ms after a success.
    tmrStart->setInterval(100);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    tmrEnd = new QTimer(this);
    tmrEnd->setObjectName("tmrEnd");
    tmrEnd->setInterval(100);

    // Each timer switches itself off before it works: the copy yields to the
    // event loop, and a timer must not fire again inside its own handler.
    connect(tmrStart, &QTimer::timeout, this, [this] {
        tmrStart->stop();
        FileCopyEx(g_sSourceFile, g_sDestFile);
    });
    // Fires only while Copy yields through DoEvents; the null check covers ticks when no copy
    // object exists.
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (m_copy)
            ProgressBar1->setProgressValue(m_copy->PercentREady());
    });
    connect(tmrEnd, &QTimer::timeout, this, [this] {
        tmrEnd->stop();
        close();
    });
    // OK repeats the copy with the current globals, for example after a failure.
    connect(cmdOk, &QPushButton::clicked, this, [this] { FileCopyEx(g_sSourceFile, g_sDestFile); });
    connect(cmdExit, &QPushButton::clicked, this, [this] { close(); });

    Form_Load();
}

FrmFileCopy::~FrmFileCopy()
{
    // m_copy is normally already null here, because FileCopyEx deletes it at its end.
    delete m_copy;
}

void FrmFileCopy::Form_Load()
{
    ApplyCommonLook(this, picTitle, lblTitle);
    ProgressBar1->setBarColor(g_lAppColor);
}

// Runs the copy synchronously. Disabled buttons mark a running copy, which closeEvent checks.
// After a success tmrEnd closes the window; after a failure the window stays open with the error
// shown.
void FrmFileCopy::FileCopyEx(const QString& sSource, const QString& sDest)
{
    // Stops a close still pending from an earlier success, so a repeated copy is not cut off.
    tmrEnd->stop();
    cmdOk->setEnabled(false);
    cmdExit->setEnabled(false);
    ProgressBar1->setProgressValue(0);
    ProgressBar1->setVisible(true);
    lblState->setText(QStringLiteral("Copying"));

    // A fresh copy object each time; with a cache of 8000, files under 8000 bytes are copied
    // without yielding.
    m_copy = new FileCopyClass;
    m_copy->setCacheSize(8000);
    Timer1->start();
    m_copy->Copy(sSource, sDest);
    Timer1->stop();
    // The result and error are read before the object is deleted.
    const bool ok = m_copy->Sucessfull();
    const QString error = m_copy->ErrorText();
    if (ok)
        ProgressBar1->setProgressValue(100);
    else
        ProgressBar1->setProgressValue(m_copy->PercentREady());
    delete m_copy;
    m_copy = nullptr;

    cmdOk->setEnabled(true);
    cmdExit->setEnabled(true);
    if (ok) {
        lblState->setText(QStringLiteral("Ready"));
        tmrEnd->start();
    } else {
        lblState->setText(QStringLiteral("Copy failed"));
        MsgBox(error, vbExclamation | vbOKOnly, QString(), this);
    }
}

// Escape is routed through close so the running-copy guard in closeEvent applies.
void FrmFileCopy::reject()
{
    close();
}

void FrmFileCopy::closeEvent(QCloseEvent* event)
{
    // No closing while a copy runs.
    if (!cmdExit->isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
}

// Creates the window on first use, owned by the main window's form when there is one, and returns
// the same window until it is closed.
FrmFileCopy* g_frmFileCopy()
{
    if (!windowRef()) {
        QWidget* owner = mainWindow() ? mainWindow()->Form() : nullptr;
        windowRef() = new FrmFileCopy(owner);
    }
    return windowRef();
}

bool g_frmFileCopyLoaded()
{
    // True while a window made by g_frmFileCopy still exists.
    return !windowRef().isNull();
}
