#include "editsession.h"

#include "pagefiles.h"
#include "workcopycache.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

// One edit: the working copy it wrote. The copy lives as long as the command,
// and the command as long as a list or the working file can reach the copy.
class EditSession::Command
{
public:
    explicit Command(const QString &copy) : m_copy(copy) {}
    // Only a copy this program reserved goes; a file the session was merely
    // told about (a margin trim written elsewhere) stays.
    ~Command() { remove_dir(m_copy); }
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;
    const QString &copy() const { return m_copy; }

private:
    QString m_copy;
};

EditSession::EditSession() = default;

EditSession::~EditSession() = default;

int EditSession::clearCache()
{
    return clearCacheFolder();
}

void EditSession::startPage(const QString &page)
{
    m_undo.clear();
    m_redo.clear();
    m_page = page;
    m_working = page;
    m_recentPictures.clear();
    releaseUnreachable();
}

QStringList EditSession::copies() const
{
    QStringList out;
    for (const auto &command : m_commands)
        out.append(command->copy());
    return out;
}

void EditSession::record(const QString &previous, const QString &copy)
{
    m_undo.append(QFile::encodeName(previous));
    m_redo.clear();
    m_redo.append(QFile::encodeName(copy));
    m_working = copy;
    const bool known = std::any_of(m_commands.begin(), m_commands.end(),
                                   [&copy](const auto &command) { return command->copy() == copy; });
    if (!known)
        m_commands.push_back(std::make_unique<Command>(copy));
    // The steps that were undone before this edit can no longer be reached.
    releaseUnreachable();
}

void EditSession::push(const QString &copy)
{
    m_cacheFolder = GetCacheFolderPath();
    record(m_working, copy);
}

void EditSession::releaseUnreachable()
{
    auto reachable = [this](const QString &file) {
        const QByteArray encoded = QFile::encodeName(file);
        return file == m_working || m_undo.contains(encoded) || m_redo.contains(encoded);
    };
    for (int i = m_recentPictures.size() - 1; i >= 0; --i)
        if (!reachable(m_recentPictures.at(i).first))
            m_recentPictures.removeAt(i);
    m_commands.erase(std::remove_if(m_commands.begin(), m_commands.end(),
                                    [&reachable](const auto &command) { return !reachable(command->copy()); }),
                     m_commands.end());
}

QImage EditSession::recentPicture(const QString &file) const
{
    // A file that went away is no step to take, whatever is remembered of it.
    if (!QFileInfo(file).isFile())
        return QImage();
    for (const auto &entry : m_recentPictures)
        if (entry.first == file)
            return entry.second;
    return pageedit::loadPicture(file);
}

void EditSession::rememberPicture(const QString &file, const QImage &picture)
{
    // Two are enough for an undo right after an edit and the redo after it.
    constexpr int kKept = 2;
    for (int i = m_recentPictures.size() - 1; i >= 0; --i)
        if (m_recentPictures.at(i).first == file)
            m_recentPictures.removeAt(i);
    if (file.isEmpty() || picture.isNull())
        return;
    m_recentPictures.prepend({ file, picture });
    while (m_recentPictures.size() > kKept)
        m_recentPictures.removeLast();
}

EditSession::Result EditSession::edit(const QString &source, const Step &step, const QImage &shownNow)
{
    Result result;
    if (source.isEmpty())
        return result;
    QString error;
    Dib page = pageedit::loadPage(source, &error);
    if (!page) {
        result.error = QStringLiteral("无法编辑图片：%1").arg(error);
        return result;
    }
    if (!step(page, &error)) {
        if (!error.isEmpty())
            result.error = QStringLiteral("无法编辑图片：%1").arg(error);
        return result;
    }
    const QString copy = reserveCacheFile(&error);
    if (copy.isEmpty()) {
        result.error = QStringLiteral("无法保存编辑结果：%1").arg(error);
        return result;
    }
    // The copy is written while the view's image is made; both only read the page.
    bool written = false;
    QImage image;
    pageedit::alongside([&] { written = pageedit::writeWorkingCopy(page.get(), copy, &error); },
                        [&] { image = pageedit::toQImage(page.get()); });
    if (!written || image.isNull()) {
        remove_dir(copy);
        result.error = QStringLiteral("无法保存编辑结果：%1")
                           .arg(error.isEmpty() ? QStringLiteral("内存不足") : error);
        return result;
    }
    return stepTo(copy, image, shownNow);
}

EditSession::Result EditSession::adopt(const QString &copy, const QImage &picture, const QImage &shownNow)
{
    Result result;
    if (m_page.isEmpty()) {
        discard(copy);
        return result;
    }
    // A result written over a file the lists still hold would leave no step
    // to go back to.
    const QByteArray encoded = QFile::encodeName(copy);
    if (copy == m_working || m_undo.contains(encoded) || m_redo.contains(encoded)) {
        result.error = QStringLiteral("处理结果覆盖了编辑中的文件，未应用：%1").arg(copy);
        return result;
    }
    if (!QFileInfo(copy).isFile() || picture.isNull()) {
        discard(copy);
        result.error = QStringLiteral("无法读取处理结果：%1").arg(copy);
        return result;
    }
    return stepTo(copy, picture, shownNow);
}

EditSession::Result EditSession::stepTo(const QString &copy, const QImage &picture, const QImage &shownNow)
{
    rememberPicture(m_working, shownNow);
    push(copy);
    Result result;
    result.changed = true;
    result.picture = picture;
    return result;
}

void EditSession::discard(const QString &copy)
{
    const QByteArray encoded = QFile::encodeName(copy);
    if (copy == m_working || m_undo.contains(encoded) || m_redo.contains(encoded))
        return;
    if (ownsCacheFile(copy))
        remove_dir(copy);
}

void EditSession::moveBack(QByteArray &target)
{
    target.clear();
    if (m_undo.isEmpty())
        return;
    target = m_undo.last();
    m_redo.append(target);
    m_undo.removeAll(target);
}

void EditSession::moveForward(QByteArray &target)
{
    target.clear();
    if (m_redo.size() < 2)
        return;
    const QByteArray current = m_redo.last();
    m_undo.append(current);
    m_redo.removeAll(current);
    if (!m_redo.isEmpty())
        target = m_redo.last();
}

EditSession::Result EditSession::step(const QByteArray &target, void (EditSession::*move)(QByteArray &),
                                      const QImage &shownNow, const QString &failure)
{
    Result result;
    // The step is taken only when its file can be shown: a copy removed
    // behind the program's back must not leave the lists and the view apart.
    const QString file = QFile::decodeName(target);
    const QImage image = recentPicture(file);
    if (image.isNull()) {
        result.error = failure.arg(file);
        return result;
    }
    QByteArray stepped;
    (this->*move)(stepped);
    rememberPicture(m_working, shownNow);
    m_working = QFile::decodeName(stepped);
    result.changed = true;
    result.picture = image;
    return result;
}

EditSession::Result EditSession::undo(const QImage &shownNow)
{
    if (m_page.isEmpty() || m_undo.isEmpty())
        return Result();
    return step(m_undo.last(), &EditSession::moveBack, shownNow,
                QStringLiteral("无法撤销：文件 %1 不存在或无法读取"));
}

EditSession::Result EditSession::redo(const QImage &shownNow)
{
    // The step forward is the entry before the current file, the list's last.
    if (m_page.isEmpty() || m_redo.size() < 2)
        return Result();
    return step(m_redo.at(m_redo.size() - 2), &EditSession::moveForward, shownNow,
                QStringLiteral("无法恢复：文件 %1 不存在或无法读取"));
}

EditSession::SaveResult EditSession::save(int dpi)
{
    SaveResult result;
    if (m_page.isEmpty())
        return result;
    if (m_working != m_page) {
        if (QFileInfo::exists(m_working)) {
            QString error;
            if (!pagefiles::savePageFromCopy(m_working, m_page, dpi, &error)) {
                // The page is as it was, and the edit stays for another try.
                result.error = QStringLiteral("保存失败，图片未改变：%1").arg(error);
                return result;
            }
            result.written = true;
        } else {
            // Nothing left to save: the edit ends and the page is shown as it is.
            result.error = QStringLiteral("编辑结果文件 %1 已不存在，图片未改变").arg(m_working);
        }
    }
    startPage(m_page);
    // Every copy of this page's edits has gone with them; what else lies in
    // the folder is of no page any more.
    if (result.written && !m_cacheFolder.isEmpty())
        remove_dir(m_cacheFolder);
    result.ended = true;
    return result;
}

QString EditSession::handOut()
{
    m_handedOut = true;
    m_handedPage = m_page;
    m_handedWorking = m_working;
    return m_working;
}

bool EditSession::takeBack()
{
    if (!m_handedOut)
        return true; // nothing was handed out: the view's own tools
    const bool fits = m_handedPage == m_page && m_handedWorking == m_working;
    m_handedOut = false;
    m_handedPage.clear();
    m_handedWorking.clear();
    return fits;
}
