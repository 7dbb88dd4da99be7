#include "programstart.h"

#include "devicelist.h"
#include "editsession.h"
#include "instancelock.h"
#include "qttranslation.h"
#include "notify.h"

#include <QApplication>
#include <QTranslator>

#include <sane/sane.h>

#include <cstdio>

bool startAsOnlyInstance(InstanceLock &lock)
{
    QString error;
    const InstanceLock::Outcome outcome = lock.take(&error);
    if (outcome == InstanceLock::Outcome::Taken) {
        // Nobody else can be using them: copies of a run that was killed or
        // crashed would otherwise stay for ever.
        if (EditSession::clearCache() != 0)
            std::fprintf(stderr, "cannot remove every working copy of an earlier run\n");
        return true;
    }
    const bool running = outcome == InstanceLock::Outcome::HeldByAnother;
    // Before the event loop: the program ends once the box is answered.
    tellUser(running ? QMessageBox::Information : QMessageBox::Critical,
             running ? QStringLiteral("提示") : QStringLiteral("错误"),
             running ? QStringLiteral("扫描程序已在运行") : QStringLiteral("无法启动扫描程序：%1").arg(error),
             Wait::ForAnswer);
    return false;
}

int runScanProgram(QApplication &app)
{
    // Qt's own dialogs and buttons in Chinese. Installed whether or not a file
    // was found: without one Qt simply keeps its English texts.
    QTranslator translator;
    (void)loadQtChineseTranslation(translator);
    app.installTranslator(&translator);

    // Held until the event loop has ended.
    InstanceLock lock;
    if (!startAsOnlyInstance(lock))
        return 1;

    SANE_Int version = 0;
    sane_init(&version, nullptr);

    Devicelist devicelist(nullptr);
    return app.exec();
}
