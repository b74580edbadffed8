#include "app/TagWritesAtQuit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "tags/TagChange.h"
#include "tags/TagError.h"

QString TagWritesAtQuitText(const QStringList& files)
{
    const QString app = tagerr::productName();
    QString what = QStringLiteral("a tag write");
    if (files.size() == 1)
        what += QStringLiteral(" to ") + files.first();
    else if (files.size() > 1)
        what = QStringLiteral("tag writes to ") + files.join(QStringLiteral(", "));
    return app + QStringLiteral(" is finishing ") + what + QStringLiteral(" before it quits. It quits by itself as soon as ") +
           (files.size() > 1 ? QStringLiteral("the writes are done.") : QStringLiteral("the write is done."));
}

bool FinishTagWritesBeforeQuit(int limitMs, int noticeAfterMs, const std::function<void(const QString&)>& tell)
{
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    for (;;) {
        if (tagio::waitForWritesUnderWay(20))
            return true;
        if (!told && waited.elapsed() >= noticeAfterMs) {
            told = true;
            if (tell)
                tell(TagWritesAtQuitText(tagio::filesUnderWay()));
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (waited.elapsed() >= limitMs)
            return false;
    }
}
