#ifndef INSTANCELOCK_H
#define INSTANCELOCK_H

// One running program per user. The page table, the page files and the
// working copies live under the user's HOME and are addressed by row ids and
// copy numbers that mean something only to the program that made them: a
// second program deleting the table at start-up, or saving over "its" page 3,
// destroys the first one's pages. The first start takes this lock; a start
// that finds it held leaves everything alone and ends.

#include <QLockFile>
#include <QString>

// "$HOME/scan-image/velmorascan.lock", beside the page table it guards.
QString instanceLockPath();

class InstanceLock
{
public:
    enum class Outcome {
        Taken,          // this program is the only one
        HeldByAnother,  // a running program holds it
        Failed          // the lock file cannot be made
    };

    InstanceLock();
    ~InstanceLock();   // lets go of the lock (a crash leaves a stale one, see take)
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock without waiting. A lock whose program has ended (killed,
    // crashed) is taken over; one of a running program never is, however old.
    // The page folder is made first when it is missing. `error` says why,
    // for Failed.
    Outcome take(QString *error = nullptr);
    bool isHeld() const;

private:
    QLockFile m_file;
};

#endif // INSTANCELOCK_H
