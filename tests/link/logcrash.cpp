// Logs part of a large download into ./log.txt and then crashes, as
// tst_linklogfile asks: "segv" raises SIGSEGV, "fatal" ends with qFatal.
#include "linklogreplies.h"

#include "base/logging.h"

#include <QCoreApplication>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    // No core file in the test's directory.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    QCoreApplication app(argc, argv);
    Session session;
    if (!LinkLogReplies::unlock(session))
        return 3;
    openLogFile(QStringLiteral("./log.txt"));
    qInstallMessageHandler(logMessageHandler);
    LinkLogReplies::request(session, ReadFlash);
    LinkLogReplies::feed(session, LinkLogReplies::largeFlash(), std::atoi(argv[2]), 0, std::atoi(argv[3]));
    if (std::strcmp(argv[1], "segv") == 0)
        std::raise(SIGSEGV);
    else
        qFatal("crash at %s", argv[3]);
    return 0;
}
