// The start's check of the settings store, in a process of its own (so that
// the store can be read-only for it alone), with the message boxes written
// out instead of shown:
//   store_warning_probe <settings store folder>
// Prints one line per box, "box <style>: <prompt>" with CR and LF written
// as \r and \n, then "boxes <count>".
#include <QCoreApplication>
#include <cstdio>

#include "app/StoreCheck.h"
#include "platform/MessageBox.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    int boxes = 0;
    platform::setMessageBoxHandler([&boxes](const platform::MessageBoxRequest& r) {
        ++boxes;
        QString prompt = r.prompt;
        prompt.replace('\r', QStringLiteral("\\r")).replace('\n', QStringLiteral("\\n"));
        std::printf("box %d: %s\n", r.style, prompt.toLocal8Bit().constData());
        return int(vbOK);
    });
    WarnIfSettingsStoreUnwritable(QString::fromLocal8Bit(argv[1]));
    std::printf("boxes %d\n", boxes);
    return 0;
}
