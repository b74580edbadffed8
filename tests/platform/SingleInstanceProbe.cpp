// One start of the program as far as its one-instance claim goes, in a
// process of its own:
//   single_instance_probe <settings store folder>
// Says "running" and runs (saying "woken" each time another start wakes it)
// until it is killed, or says "another runs" and exits with 3.
#include <QCoreApplication>
#include <cstdio>

#include "platform/SingleInstance.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (!instance.claim()) {
        std::printf("another runs\n");
        return 3;
    }
    QObject::connect(&instance, &SingleInstance::activationRequested, [] {
        std::printf("woken\n");
        std::fflush(stdout);
    });
    std::printf("running\n");
    std::fflush(stdout);
    return app.exec();
}
