#ifndef EDITSESSION_H
#define EDITSESSION_H

// The edits of the page shown: its page file, its current working file, the
// undo and redo lists and the working copies. Each edit is a command that
// owns the copy it wrote; a copy goes as soon as no list and no working file
// can reach it any more (a new edit after undo, another page shown, the
// session dropped), and "保存" clears the cache folder. No window: the main
// window's slots ask this and show what it answers.
//
// The lists follow the main window's rules: `undo` holds the files to go back
// to, oldest first, the page file at its front; `redo` holds undone files, its
// last entry the current working file while an edit of the page lives. An edit
// appends the working file to `undo` and restarts `redo` with its copy; undo
// moves undo's last entry to `redo` (dropping its other occurrences from
// `undo`); redo moves the current file back to `undo` and makes redo's new
// last entry current.

#include "pageedit.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class EditSession
{
public:
    EditSession();
    ~EditSession();   // the copies of the edits still alive go with it
    EditSession(const EditSession &) = delete;
    EditSession &operator=(const EditSession &) = delete;

    // Removes every working copy in the cache folder, also those of earlier
    // runs (the single-instance lock makes the folder this program's): a
    // start does once it holds the lock, and "删除" at close. 0, or -1 when a
    // copy could not go.
    static int clearCache();

    // ---- the page shown ---------------------------------------------------
    // `page` is shown afresh (empty: no page): the edits of the page shown
    // until now end, and their copies go.
    void startPage(const QString &page);
    const QString &pageFile() const { return m_page; }
    // The page file or one of its working copies.
    const QString &workingFile() const { return m_working; }
    // The folder the save clears, once an edit or an adopted result made a
    // copy in it; empty before.
    const QString &cacheFolder() const { return m_cacheFolder; }

    const QList<QByteArray> &undoList() const { return m_undo; }
    const QList<QByteArray> &redoList() const { return m_redo; }
    bool hasEdits() const { return !m_undo.isEmpty() || !m_redo.isEmpty(); }
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return m_redo.size() >= 2; }
    // The working copies the session's edits own, in the order they were made.
    QStringList copies() const;

    // What a command did. `changed`: the working file moved and `picture` is
    // what the view shows now. `error`: a message for the user (the command
    // changed nothing).
    struct Result {
        bool changed = false;
        QImage picture;
        QString error;
    };

    // ---- edits ------------------------------------------------------------
    // Loads `source` (the working file), lets `step` turn it into the edit's
    // result (false with an empty message: nothing to do), writes it as a new
    // working copy and makes that the working file. `shownNow` is the picture
    // of the working file, kept so that an undo right after needs no reading.
    using Step = std::function<bool(Dib &page, QString *error)>;
    Result edit(const QString &source, const Step &step, const QImage &shownNow);

    // `copy`, written by another window (the adjustment dialog) for the
    // working file, becomes the next step with `picture` as what it shows.
    // A copy the session cannot take is refused, and removed when it is one
    // of this program's copies that nothing here reaches.
    Result adopt(const QString &copy, const QImage &picture, const QImage &shownNow);
    // A result that will not be adopted: removed when it is one of this
    // program's copies and nothing here reaches it.
    void discard(const QString &copy);

    // The list part of an edit alone: `copy` follows `previous` as the working
    // file (not shown, no check on the files).
    void record(const QString &previous, const QString &copy);

    // ---- undo and redo ----------------------------------------------------
    // One step on the lists; `target` receives the file to show, or stays
    // empty when there is no step. The working file is left to the caller.
    void moveBack(QByteArray &target);
    void moveForward(QByteArray &target);
    // The steps the "撤销" and "恢复" commands take: only when the target can
    // be shown; the lists and the working file move together.
    Result undo(const QImage &shownNow);
    Result redo(const QImage &shownNow);

    // ---- save -------------------------------------------------------------
    struct SaveResult {
        bool ended = false;   // the edit is over: lists empty, the page file is the working file
        bool written = false; // the working copy is now the page file
        QString error;        // for the user; with `ended` false the edit stays for another try
    };
    // Writes the working copy over the page file with the resolution `dpi`,
    // then clears the cache folder. A working file that has gone ends the edit
    // without writing.
    SaveResult save(int dpi);

    // ---- other windows working on the page shown ---------------------------
    // The working file handed to a window (deskew, adjustment), noted so that
    // its result can be refused when the page or its working file changed
    // meanwhile.
    QString handOut();
    // True when nothing was handed out or the handed-out file is still the
    // working file of the same page; the hand-out ends either way.
    bool takeBack();

private:
    class Command;
    Result step(const QByteArray &target, void (EditSession::*move)(QByteArray &), const QImage &shownNow,
                const QString &failure);
    void push(const QString &copy);
    // The written copy becomes the working file, shown as `picture`.
    Result stepTo(const QString &copy, const QImage &picture, const QImage &shownNow);
    void releaseUnreachable();
    QImage recentPicture(const QString &file) const;
    void rememberPicture(const QString &file, const QImage &picture);

    QString m_page;
    QString m_working;
    QString m_cacheFolder;
    QList<QByteArray> m_undo;
    QList<QByteArray> m_redo;
    std::vector<std::unique_ptr<Command>> m_commands;
    // The pictures of the last working files left by an edit, undo or redo,
    // so that stepping back and forth shows them without reading the files.
    // Kept only while the page's edits live: its files do not change meanwhile.
    QList<QPair<QString, QImage>> m_recentPictures;
    QString m_handedPage;
    QString m_handedWorking;
    bool m_handedOut = false;
};

#endif // EDITSESSION_H
