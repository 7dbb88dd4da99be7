#include "qttranslation.h"

#include <QLibraryInfo>
#include <QTranslator>

QString qt4ChineseTranslationFile()
{
    return QStringLiteral("/usr/share/qt4/translations/qt_zh_CN.qm");
}

bool loadQtChineseTranslation(QTranslator &translator, const QString &firstChoice)
{
    // Empty directory, search delimiters and suffix: the file exactly as named.
    if (translator.load(firstChoice, QString(), QString(), QString()))
        return true;
    return translator.load(QStringLiteral("qtbase_zh_CN"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
