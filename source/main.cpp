#include "devicelist.h"
#include "librarysetup.h"
#include "qttranslation.h"

#include <QApplication>
#include <QTranslator>

#include <sane/sane.h>

int main(int argc, char **argv)
{
    tuneMemoryAllocation();
    quietTiffMessages();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(picture);

    // Qt's own dialogs and buttons in Chinese. Installed whether or not a file
    // was found: without one Qt simply keeps its English texts.
    QTranslator translator;
    (void)loadQtChineseTranslation(translator);
    app.installTranslator(&translator);

    SANE_Int version = 0;
    sane_init(&version, nullptr);

    Devicelist devicelist(nullptr);
    return app.exec();
}
