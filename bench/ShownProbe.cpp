// Loaded into the real program by bench_lists (LD_PRELOAD), never linked
// into it: notes the moment the main window has painted its items grid
// holding every row of the list, with the list's summary in the status bar,
// and the window's frame has gone out; writes that moment and a sample of the
// rows to a file and ends the program. On the way it notes the moments the
// start goes through: the application made, the splash shown, the list's
// load begun and ended (its progress bar shown and hidden), the main window
// shown.
//   KV_BENCH_SHOWN_ROWS  the rows the list gives
//   KV_BENCH_SHOWN_FILE  where to write: "shown <CLOCK_MONOTONIC ns>", "rows
//                        <n>", "summary <text>", then a header line and one
//                        line per sampled row, cells separated by tabs; last
//                        "phase <name> <ns>" lines
//   KV_BENCH_SHOWN_EVERY a row in so many is sampled (default 997)
// Only Qt's own classes are used: the program's are not known here.
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <ctime>

namespace {

QString rowText(QAbstractItemModel* m, int row)
{
    QStringList cells;
    for (int c = 0; c < m->columnCount(); ++c)
        cells << m->data(m->index(row, c)).toString().replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
    return cells.join('\t');
}

qint64 monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class Watch : public QObject {
public:
    Watch(int rows, int every, QString out) : m_rows(rows), m_every(every), m_out(std::move(out))
    {
        note("application");
    }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (m_done || !o->isWidgetType())
            return false;
        switch (e->type()) {
        case QEvent::Show:
            if (o->objectName() == QLatin1String("g_frmSplash"))
                note("splash");
            else if (o->objectName() == QLatin1String("frmMain"))
                note("window");
            return false;
        // The progress bar is shown and hidden once as the window is made,
        // then shown for the load and hidden at its end.
        case QEvent::ShowToParent:
            if (o->objectName() == QLatin1String("prgStatus") && m_progressHidden)
                note("load");
            return false;
        case QEvent::HideToParent:
            if (o->objectName() == QLatin1String("prgStatus")) {
                if (m_phases.contains("phase load "))
                    note("loaded");
                m_progressHidden = true;
            }
            return false;
        case QEvent::Paint:
            break;
        default:
            return false;
        }
        auto* viewport = static_cast<QWidget*>(o);
        auto* view = qobject_cast<QAbstractItemView*>(viewport->parentWidget());
        if (!view || view->viewport() != viewport || !view->parentWidget() ||
            view->parentWidget()->objectName() != QLatin1String("cGrid1") || !view->model() ||
            view->model()->rowCount() != m_rows)
            return false;
        QWidget* window = view->window();
        if (!window || !window->isVisible() || window->objectName() != QLatin1String("frmMain"))
            return false;
        const QString summary = summaryShown(window);
        if (summary.isEmpty())
            return false;
        m_done = true;
        // The paint goes on and the frame is flushed to the display within
        // this event; the next turn of the event loop comes after it.
        QPointer<QAbstractItemView> v(view);
        QTimer::singleShot(0, qApp, [this, v, summary] { finish(v, summary); });
        return false;
    }

private:
    QString summaryShown(QWidget* window) const
    {
        // A panel draws its own text, and names it for screen readers.
        const QString prefix = QString::number(m_rows) + QStringLiteral(" Items, ");
        for (QStatusBar* bar : window->findChildren<QStatusBar*>())
            for (QWidget* panel : bar->findChildren<QWidget*>())
                if (panel->isVisible() && panel->accessibleName().startsWith(prefix))
                    return panel->accessibleName();
        return {};
    }

    void finish(QPointer<QAbstractItemView> view, const QString& summary)
    {
        QByteArray text = "shown " + QByteArray::number(monotonicNs()) + "\n";
        if (view && view->model()) {
            QAbstractItemModel* m = view->model();
            text += "rows " + QByteArray::number(m->rowCount()) + "\n";
            text += "summary " + summary.toUtf8() + "\n";
            QStringList headers;
            for (int c = 0; c < m->columnCount(); ++c)
                headers << m->headerData(c, Qt::Horizontal).toString();
            text += headers.join('\t').toUtf8() + "\n";
            for (int row = 0; row < m->rowCount(); row += m_every)
                text += QByteArray::number(row + 1) + "\t" + rowText(m, row).toUtf8() + "\n";
        }
        text += m_phases;
        QFile f(m_out);
        const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
        // The program's own exit skips its library destructors the same way;
        // its settings store is the bench's, thrown away after.
        std::_Exit(ok ? 0 : 3);
    }

    // The first time only.
    void note(const char* phase)
    {
        const QByteArray line = QByteArray("phase ") + phase + ' ';
        if (!m_phases.contains(line))
            m_phases += line + QByteArray::number(monotonicNs()) + '\n';
    }

    const int m_rows;
    const int m_every;
    const QString m_out;
    bool m_done = false;
    bool m_progressHidden = false;
    QByteArray m_phases;
};

void startWatching()
{
    const int rows = qEnvironmentVariableIntValue("KV_BENCH_SHOWN_ROWS");
    const QString out = qEnvironmentVariable("KV_BENCH_SHOWN_FILE");
    if (rows <= 0 || out.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const int every = std::max(1, qEnvironmentVariableIntValue("KV_BENCH_SHOWN_EVERY"));
    qApp->installEventFilter(new Watch(rows, qEnvironmentVariableIsSet("KV_BENCH_SHOWN_EVERY") ? every : 997, out));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startWatching)
