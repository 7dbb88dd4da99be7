#ifndef QTTRANSLATION_H
#define QTTRANSLATION_H

#include <QString>

class QTranslator;

// Qt 4's Chinese translation file, the first one tried.
QString qt4ChineseTranslationFile();

// Loads Qt's own Chinese texts (standard buttons, file dialogs) into
// `translator`: `firstChoice` first, and when that fails the qtbase_zh_CN that
// ships with the Qt in use. False when neither could be loaded.
bool loadQtChineseTranslation(QTranslator &translator,
                              const QString &firstChoice = qt4ChineseTranslationFile());

#endif // QTTRANSLATION_H
