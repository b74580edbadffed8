#include "lists/ListSaves.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TextFiles.h"
#include "lists/AnswerBound.h"

namespace {

qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using Teller = std::function<void(const ListSaveNews&)>;

// One piece of a file's work: a save (its text), or a call made in order.
struct Job {
    quint64 number = 0; // asked as the number-th of its file; a replaced save takes its replacement's
    bool save = false;
    QString text;
    std::function<void()> call;
    qint64 startBy = 0;    // a call: its last moment to start (steady ms)
    bool* made = nullptr;  // a call: whether it was made; its waiter's
};

// A list file's writer. Its thread (while it has work) takes its jobs in
// turn; waiters wait for `ended` to reach the number of the last job they
// care for. Everything under g_mutex.
struct Writer {
    QString path;
    std::deque<Job> jobs; // waiting for their turn
    bool busy = false;    // its thread is at work
    quint64 asked = 0;
    quint64 ended = 0;
    qint64 answeredAt = 0; // the start of the work under way, or its last answer (steady ms)
    bool toldSilent = false;
    Teller tell; // the newest save's
};

std::mutex g_mutex;
std::condition_variable g_changed;
// The writers with work, in the order their work was first asked.
std::vector<std::shared_ptr<Writer>> g_writers;
// Off once the application goes: news is then told to nobody.
bool g_telling = false;
QPointer<QTimer> g_watch;

std::shared_ptr<Writer> writerOf(const QString& path)
{
    for (const auto& w : g_writers)
        if (w->path == path)
            return w;
    return nullptr;
}

// On the window's thread, from a writer's thread; never once the
// application has gone. Under g_mutex.
void postNews(const Teller& tell, const ListSaveNews& news)
{
    if (!g_telling || !tell)
        return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [tell, news] { tell(news); }, Qt::QueuedConnection);
}

void answered(Writer& w)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        w.answeredAt = steadyNowMs();
        w.toldSilent = false;
    }
    g_changed.notify_all();
}

void work(const std::shared_ptr<Writer>& w)
{
    for (;;) {
        Job job;
        Teller tell;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (w->jobs.empty()) {
                w->busy = false;
                std::erase(g_writers, w);
                g_changed.notify_all();
                return;
            }
            job = std::move(w->jobs.front());
            w->jobs.pop_front();
            w->answeredAt = steadyNowMs();
            w->toldSilent = false;
            tell = w->tell;
        }
        ListSaveNews news;
        if (job.save) {
            news.path = w->path;
            const bool ok = WriteFileAtomically(w->path, job.text.toUtf8() + "\r\n", &news.error,
                                                [&w] { answered(*w); });
            news.kind = ok ? ListSaveNews::Saved : ListSaveNews::Failed;
        } else if (steadyNowMs() <= job.startBy) {
            job.call();
            *job.made = true;
        }
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Told before it counts as ended: a wait for the saves then finds its news posted.
            if (job.save)
                postNews(tell, news);
            w->ended = job.number;
            w->answeredAt = steadyNowMs();
            w->toldSilent = false;
        }
        g_changed.notify_all();
    }
}

// Under g_mutex: the writer of path, its thread started when it had none.
std::shared_ptr<Writer> queue(const QString& path, Job job)
{
    std::shared_ptr<Writer> w = writerOf(path);
    if (!w) {
        w = std::make_shared<Writer>();
        w->path = path;
        g_writers.push_back(w);
    }
    job.number = ++w->asked;
    // Only the newest content of a file needs writing: a save still waiting
    // for its turn takes this one's text.
    if (job.save && !w->jobs.empty() && w->jobs.back().save)
        w->jobs.back() = std::move(job);
    else
        w->jobs.push_back(std::move(job));
    if (!w->busy) {
        w->busy = true;
        w->answeredAt = steadyNowMs();
        w->toldSilent = false;
        std::thread([w] { work(w); }).detach();
    }
    return w;
}

// Tells, once per silent spell, of a writer that has not answered for the
// bound; runs while any writer has work.
void watchSilence()
{
    std::vector<std::pair<Teller, QString>> silent;
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const qint64 now = steadyNowMs();
        for (const auto& w : g_writers) {
            any = true;
            if (!w->toldSilent && now - w->answeredAt > ListFileAnswerBoundMs()) {
                w->toldSilent = true;
                silent.emplace_back(w->tell, w->path);
            }
        }
    }
    for (const auto& [tell, path] : silent)
        if (tell)
            tell({ListSaveNews::NotAnswering, path, QString()});
    if (!any && g_watch)
        g_watch->stop();
}

void startWatch()
{
    if (!g_watch) {
        g_watch = new QTimer(QCoreApplication::instance());
        g_watch->setInterval(50);
        QObject::connect(g_watch, &QTimer::timeout, watchSilence);
        // Writers left running past the application tell nobody.
        qAddPostRoutine([] {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_telling = false;
        });
        std::lock_guard<std::mutex> lock(g_mutex);
        g_telling = true;
    }
    if (!g_watch->isActive())
        g_watch->start();
}

} // namespace

void SaveListFile(const QString& path, const QString& text, std::function<void(const ListSaveNews&)> tell)
{
    startWatch();
    Job job;
    job.save = true;
    job.text = text;
    std::lock_guard<std::mutex> lock(g_mutex);
    queue(path, std::move(job))->tell = std::move(tell);
}

void WaitUntilListSaved(const QString& path, const std::function<void()>& answered)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    const std::shared_ptr<Writer> w = writerOf(path);
    if (!w)
        return;
    const quint64 target = w->asked;
    qint64 seen = w->answeredAt;
    while (w->ended < target) {
        g_changed.wait(lock);
        if (w->answeredAt != seen && answered) {
            seen = w->answeredAt;
            lock.unlock();
            answered();
            lock.lock();
        }
    }
}

bool InListFileOrder(const QString& path, const std::function<void()>& call)
{
    bool made = false;
    Job job;
    job.call = call;
    job.startBy = steadyNowMs() + ListFileAnswerBoundMs();
    job.made = &made;
    std::unique_lock<std::mutex> lock(g_mutex);
    const std::shared_ptr<Writer> w = queue(path, std::move(job));
    const quint64 target = w->asked;
    g_changed.wait(lock, [&] { return w->ended >= target; });
    return made;
}

bool ListSavesUnderWay()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return !g_writers.empty();
}

QStringList WaitForListSaves(int boundMs)
{
    QElapsedTimer sincePainted;
    sincePainted.start();
    for (;;) {
        QStringList left;
        bool waiting = false;
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            const qint64 now = steadyNowMs();
            for (const auto& w : g_writers) {
                if (now - w->answeredAt > boundMs)
                    left << w->path;
                else
                    waiting = true;
            }
            if (waiting)
                g_changed.wait_for(lock, std::chrono::milliseconds(4));
        }
        if (!waiting || sincePainted.elapsed() >= 8) {
            // The news of the saves that ended are told here.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sincePainted.restart();
        }
        if (!waiting)
            return left;
    }
}
