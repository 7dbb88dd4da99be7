#ifndef VELMORA_CHECKED_H
#define VELMORA_CHECKED_H

#include <QTest>

// Runs a helper that checks with QVERIFY or QCOMPARE, which return from the
// helper only, and leaves the calling test function too once a check has
// failed: what follows would work on the state the check found wrong (read
// the first of no message boxes, click an item that is not there).
#define CHECKED(call)                                                                                      \
    do {                                                                                                   \
        call;                                                                                              \
        if (QTest::currentTestFailed())                                                                    \
            return;                                                                                        \
    } while (false)

#endif // VELMORA_CHECKED_H
