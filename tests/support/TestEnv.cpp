#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "core/InstallStep.h"

namespace testenv {

QString programDir() { return tempRoot() + "/program"; }
QString registryRoot() { return tempRoot() + "/registry"; }

void installMachineKeys()
{
    // Keys that cannot be made (a full disk) fail here, not as a missing key later.
    if (!CreateMachineKeys())
        ADD_FAILURE() << "the machine keys could not be made under " << registryRoot().toStdString();
}

QString testDataDir()
{
    // Candidates are tried in order: the KELVANE_TESTDATA variable, then the source tree, then
    // /work. The first one holding a taglib folder wins, and an empty string means none was found.
    QStringList candidates;
    const QByteArray env = qgetenv("KELVANE_TESTDATA");
    if (!env.isEmpty())
        candidates << QString::fromLocal8Bit(env);
    candidates << QStringLiteral(KELVANE_SOURCE_DIR "/../shared/testdata") << QStringLiteral("/work/shared/testdata");
    for (const QString& c : candidates)
        if (QFileInfo(c + "/taglib").isDir())
            return QDir::cleanPath(c);
    return QString();
}

ScriptedMessageBoxes::ScriptedMessageBoxes()
{
    // Answers are used up front first, one per box shown; once the queue is empty, every further
    // box gets vbOK while still being recorded.
    m_previous = platform::setMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
        m_shown.push_back(r);
        if (m_answers.empty())
            return int(vbOK);
        const int a = m_answers.front();
        m_answers.pop_front();
        return a;
    });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { platform::setMessageBoxHandler(std::move(m_previous)); }

QStringList ScriptedMessageBoxes::prompts() const
{
    QStringList out;
    for (const auto& r : m_shown)
        out << r.prompt;
    return out;
}

ScriptedDialogs::ScriptedDialogs()
{
    // As with message boxes, an empty queue yields a default-constructed DialogAnswer rather than
    // failing.
    m_previous = platform::setDialogHandler([this](const platform::DialogRequest& r) {
        m_requests.push_back(r);
        if (m_answers.empty())
            return platform::DialogAnswer{};
        platform::DialogAnswer a = m_answers.front();
        m_answers.pop_front();
        return a;
    });
}

ScriptedDialogs::~ScriptedDialogs() { platform::setDialogHandler(std::move(m_previous)); }

RecordingShell::RecordingShell()
{
    // Every shell request reports success, so code under test never takes its failure path here.
    m_previous = platform::setShellHandler([this](const platform::ShellRequest& r) {
        m_requests.push_back(r);
        return true;
    });
}

RecordingShell::~RecordingShell() { platform::setShellHandler(std::move(m_previous)); }

RecordingSound::RecordingSound()
{
    m_previous = platform::setSoundHandler([this](const platform::SoundRequest& r) { m_requests.push_back(r); });
}

RecordingSound::~RecordingSound() { platform::setSoundHandler(std::move(m_previous)); }

QStringList RecordingSound::played() const
{
    QStringList out;
    for (const auto& r : m_requests)
        if (r.kind == platform::SoundRequest::Play)
            out << r.file;
    return out;
}

int RecordingSound::stops() const
{
    // Each Stop request adds one, since the comparison converts to 0 or 1.
    int n = 0;
    for (const auto& r : m_requests)
        n += r.kind == platform::SoundRequest::Stop;
    return n;
}

RecordingPower::RecordingPower()
{
    m_previous = platform::setPowerService(this);
}

RecordingPower::~RecordingPower() { platform::setPowerService(m_previous); }

platform::PowerReply RecordingPower::canPowerOff()
{
    calls << "CanPowerOff";
    platform::PowerReply r;
    r.busAvailable = busAvailable;
    // The call counts as ok only when the bus is available, yet value carries canAnswer either
    // way.
    r.ok = busAvailable;
    r.value = canAnswer;
    if (!busAvailable)
        r.error = QStringLiteral("no system bus");
    return r;
}

platform::PowerReply RecordingPower::powerOff()
{
    calls << "PowerOff";
    // Counted before the accept check, so refused requests are included too.
    ++powerOffRequests;
    platform::PowerReply r;
    r.ok = accept;
    if (!accept)
        r.error = refusal;
    return r;
}

namespace {
// Every call gets a reply with an error set, so nothing ever powers off.
class RefusingPower : public platform::PowerService {
public:
    platform::PowerReply canPowerOff() override { return refuse(); }
    platform::PowerReply powerOff() override { return refuse(); }

private:
    static platform::PowerReply refuse()
    {
        platform::PowerReply r;
        r.error = QStringLiteral("tests never power off");
        return r;
    }
};
} // namespace

platform::PowerService& refusingPower()
{
    // This is a single instance for the whole process, so the pointer handed to setPowerService
    // stays valid across all tests.
    static RefusingPower p;
    return p;
}

// `why` is written on every failure path, so callers must pass it; `out` may be null. A non-zero
// exit returns Python's stderr as the reason.
bool runSystemPython(const QString& script, const QStringList& args, QByteArray* out, QString* why)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python)) {
        *why = QStringLiteral("no /usr/bin/python3");
        return false;
    }
    QProcess p;
    p.start(python, QStringList{"-c", script} + args);
    if (!p.waitForFinished(60000)) {
        *why = QStringLiteral("python did not finish");
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

} // namespace testenv
