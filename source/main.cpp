/*
 * Quiets image-library messages first, then starts Qt, loads the picture resources and runs the
 * scan program.
 */
#include "librarysetup.h"
#include "programstart.h"

#include <QApplication>

int main(int argc, char **argv)
{
    quietTiffMessages();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(picture);
    return runScanProgram(app);
}
