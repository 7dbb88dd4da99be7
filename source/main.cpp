#include "devicelist.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <sane/sane.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(picture);

    // Qt's own dialogs and buttons in Chinese: the old system path first, then
    // the translations that ship with this Qt.
    QTranslator translator;
    if (!translator.load(QStringLiteral("/usr/share/qt4/translations/qt_zh_CN.qm"),
                         QString(), QString(), QString()))
        (void)translator.load(QStringLiteral("qtbase_zh_CN"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    app.installTranslator(&translator);

    SANE_Int version = 0;
    sane_init(&version, nullptr);

    Devicelist devicelist(nullptr);
    return app.exec();
}
