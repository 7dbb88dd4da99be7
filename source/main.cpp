#include "librarysetup.h"
#include "programstart.h"

#include <QApplication>

int main(int argc, char **argv)
{
    tuneMemoryAllocation();
    quietTiffMessages();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(picture);
    return runScanProgram(app);
}
