#ifndef PROGRAMSTART_H
#define PROGRAMSTART_H

class QApplication;
class InstanceLock;

// The program's whole run once its QApplication exists: Qt's Chinese texts,
// the single-instance lock, SANE, the scanner selection and the event loop.
// main() is this and nothing more, so that a test starts the program the way
// a user does.
int runScanProgram(QApplication &app);

// Takes `lock` for this run. When another running program holds it, or it
// cannot be made, the user is told and false comes back before anything has
// touched the page table, the page files, the working copies or the scanner.
// A start that takes it removes the working copies an earlier run left behind.
bool startAsOnlyInstance(InstanceLock &lock);

#endif // PROGRAMSTART_H
