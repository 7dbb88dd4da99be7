#include "settingsstore.h"

#include "configdir.h"
#include "userlog.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {
const QString kTemplatesGroup = QStringLiteral("UserTemplates");
const QString kListKey = QStringLiteral("usertemplate");
const QString kIndexKey = QStringLiteral("usertemplate_index");
const QString kVersionKey = QStringLiteral("config_version");
const QString kFirstRunList = QStringLiteral("默认模板");
const QString kResetList = QStringLiteral("Default setting");

// A section or key name as the settings layer reads it: "%UXXXX" and "%XX"
// escapes decoded, a backslash a group separator. A raw byte is taken as the
// layer reads it (Latin-1) or as the UTF-8 a hand-edited file holds: a name
// matches when either reading does.
QStringList iniNameReadings(const QByteArray &raw)
{
    QStringList readings;
    for (const bool utf8 : { false, true }) {
        QString name;
        QByteArray plain;
        const auto flush = [&]() {
            name += utf8 ? QString::fromUtf8(plain) : QString::fromLatin1(plain);
            plain.clear();
        };
        for (int i = 0; i < raw.size(); ++i) {
            const char c = raw.at(i);
            bool ok = false;
            if (c == '%' && i + 5 < raw.size() && raw.at(i + 1) == 'U') {
                const ushort unit = raw.mid(i + 2, 4).toUShort(&ok, 16);
                if (ok) {
                    flush();
                    name += QChar(unit);
                    i += 5;
                    continue;
                }
            }
            if (c == '%' && i + 2 < raw.size()) {
                const ushort byte = raw.mid(i + 1, 2).toUShort(&ok, 16);
                if (ok) {
                    flush();
                    name += QChar(byte);
                    i += 2;
                    continue;
                }
            }
            plain += c == '\\' ? '/' : c;
        }
        flush();
        readings.append(name.trimmed());
    }
    return readings;
}

// The text after "=" of `group`/`key` as the file at `path` holds it, the
// blanks around it aside; the last such line counts, as for the settings
// layer. Nothing when there is none, or when quotes or escapes in it would
// make it mean something else than it says.
std::optional<QString> iniLineText(const QString &path, const QString &group, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString wanted = group + QLatin1Char('/') + key;
    QStringList sections{ QString() };
    std::optional<QString> found;
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            sections = iniNameReadings(line.mid(1, line.size() - 2));
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QStringList keys = iniNameReadings(line.left(equals));
        bool matches = false;
        for (const QString &section : std::as_const(sections))
            for (const QString &name : keys)
                matches = matches || section + QLatin1Char('/') + name == wanted;
        if (!matches)
            continue;
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (value.contains('"') || value.contains('\\'))
            found.reset();
        else
            found = QString::fromUtf8(value);
    }
    return found;
}

// Why the file at `path` cannot be written, found by doing what the settings
// layer does: a new file of `bytes` bytes beside it, written whole and synced
// (then removed again). The settings layer only says that it failed; this is
// the system's own reason. Empty when every step works now.
QString writeFailureReason(const QString &path, qint64 bytes)
{
    const auto reason = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return reason(errno);
    ::close(dir);
    struct stat st {};
    if (::stat(file.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return reason(EISDIR);
    QByteArray probe = file + ".XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return reason(errno);
    int error = 0;
    const QByteArray chunk(4096, ' ');
    for (qint64 left = bytes + chunk.size(); left > 0;) {
        const ssize_t n = ::write(fd, chunk.constData(), size_t(qMin<qint64>(left, chunk.size())));
        if (n > 0) {
            left -= n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : 0;
            break;
        }
    }
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    ::unlink(probe.constData());
    return error ? reason(error) : QString();
}

} // namespace

// Every value is written as one string; only a hand-edited value with an
// unquoted comma reads back as a list, split at its commas and with the
// blanks beside them gone. The user meant the text, commas and blanks and
// all: a save folder "/scans, 2024" is not "/scans,2024".
QString SettingsStore::valueText(const QString &group, const QString &key, const QVariant &value) const
{
    if (value.metaType().id() != QMetaType::QStringList)
        return value.toString();
    if (const std::optional<QString> written = iniLineText(m_settings->fileName(), group, key))
        return *written;
    return value.toStringList().join(QLatin1Char(','));
}

QString SettingsStore::filePath(const QString &configDir, const QString &login, const QString &model)
{
    return QStringLiteral("%1/%2/%3.ini")
        .arg(configDir, safePathComponent(login), safePathComponent(model));
}

QString SettingsStore::filePathFor(const QString &model)
{
    return filePath(velmoraConfigDir(), QString::fromLocal8Bit(userLoginName()), model);
}

const QList<FormField> &SettingsStore::formFields()
{
    using K = FormValueKind;
    static const QList<FormField> fields = {
        { QStringLiteral("mode"), QStringLiteral("mode"), K::DeviceList, false },
        { QStringLiteral("connect_mode"), QStringLiteral("IP_set"), K::Network, false },
        { QStringLiteral("source"), QStringLiteral("source"), K::DeviceList, false },
        { QStringLiteral("resolution"), QStringLiteral("resolution_gengel_slide"), K::DeviceList, false },
        { QStringLiteral("name_before"), QStringLiteral("name_before"), K::Prefix, false },
        { QStringLiteral("image_date"), QStringLiteral("image_date"), K::Checked, false },
        { QStringLiteral("dateformat"), QStringLiteral("dateformat"), K::List, false },
        { QStringLiteral("image_time"), QStringLiteral("image_time"), K::Checked, false },
        { QStringLiteral("image_number"), QStringLiteral("image_number"), K::Checked, false },
        { QStringLiteral("image_number_2"), QStringLiteral("image_number_2"), K::Checked, false },
        { QStringLiteral("image_num_length"), QStringLiteral("image_num_length"), K::List, false },
        { QStringLiteral("image_cover"), QStringLiteral("image_cover"), K::Checked, false },
        { QStringLiteral("imagepath"), QStringLiteral("pwd_edit"), K::Folder, false },
        { QStringLiteral("IP"), QStringLiteral("printerAddressLineEdit"), K::Address, false },
        { QStringLiteral("filetype"), QStringLiteral("filetype"), K::List, false },
        { QStringLiteral("imagequality"), QStringLiteral("image_quality_set"), K::Number, false },
        { QStringLiteral("paper_size"), QStringLiteral("paper_size"), K::List, false },
        { QStringLiteral("tl_x"), QStringLiteral("tl_x"), K::Millimetres, false },
        { QStringLiteral("tl_y"), QStringLiteral("tl_y"), K::Millimetres, false },
        { QStringLiteral("br_x"), QStringLiteral("br_x"), K::Millimetres, false },
        { QStringLiteral("br_y"), QStringLiteral("br_y"), K::Millimetres, false },
        { QStringLiteral("brightness"), QStringLiteral("brightness"), K::Number, false },
        { QStringLiteral("contrast"), QStringLiteral("contrast"), K::Number, false },
        { QStringLiteral("gamma"), QStringLiteral("gamma_set"), K::Number, false },
        { QStringLiteral("rotate"), QStringLiteral("rotate"), K::List, true },
        { QStringLiteral("imprevention"), QStringLiteral("imprevention"), K::Checked, true },
        { QStringLiteral("background_processing"), QStringLiteral("background_processing"), K::List, true },
        { QStringLiteral("background_processing_sensitivity"), QStringLiteral("background_processing_sensitivity"),
          K::Number, true },
        { QStringLiteral("background_processing_setting"), QStringLiteral("background_processing_setting"), K::List,
          true },
    };
    return fields;
}

const QStringList &SettingsStore::formKeys()
{
    static const QStringList keys = []() {
        QStringList k;
        for (const FormField &f : formFields())
            k.append(f.key);
        return k;
    }();
    return keys;
}

SettingsStore::SettingsStore(const QString &path, const QString &model)
    : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat)), m_model(model)
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::path() const
{
    return m_settings->fileName();
}

bool SettingsStore::isReservedName(const QString &name) const
{
    // The first run's name of the working set would stand beside it looking
    // like the same thing.
    return name == kFirstRunList || holdsStoreGroup(name);
}

bool SettingsStore::holdsStoreGroup(const QString &name) const
{
    if (name.isEmpty() || name == workingGroup() || name == factoryGroup() || name == kTemplatesGroup)
        return true;
    // The settings layer reads "/" and "\\" as group separators: such a name is
    // a path of groups, and removing it could take a part of another group
    // (a model text such as "VM/4000" puts the working group inside "VM").
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return true;
    const QString asParent = name + QLatin1Char('/');
    return QString(workingGroup()).replace(QLatin1Char('\\'), QLatin1Char('/')).startsWith(asParent)
           || QString(factoryGroup()).replace(QLatin1Char('\\'), QLatin1Char('/')).startsWith(asParent);
}

bool SettingsStore::hasCurrentVersion() const
{
    bool ok = false;
    const int version = readText(factoryGroup(), kVersionKey).toInt(&ok);
    return ok && version == kConfigVersion;
}

void SettingsStore::writeFirstRun(const SettingsValues &form)
{
    if (m_model.isEmpty())
        return;   // the factory and working groups would have no name of their own
    writeGroup(factoryGroup(), form);
    put(factoryGroup(), kVersionKey, QString::number(kConfigVersion));
    writeGroup(workingGroup(), form);

    if (readText(kTemplatesGroup, kListKey).isEmpty()) {
        put(kTemplatesGroup, kListKey, kFirstRunList);
        put(kTemplatesGroup, kIndexKey, QStringLiteral("0"));
    }
}

bool SettingsStore::writeGroup(const QString &group, const SettingsValues &values)
{
    if (group.isEmpty())
        return false;
    for (const QString &key : formKeys())
        put(group, key, values.value(key));
    return true;
}

SettingsValues SettingsStore::readGroup(const QString &group) const
{
    SettingsValues values;
    if (group.isEmpty()) {
        for (const QString &key : formKeys())
            values.insert(key, QString());
        return values;
    }
    m_settings->beginGroup(group);
    for (const QString &key : formKeys())
        values.insert(key, valueText(group, key, m_settings->value(key)));
    m_settings->endGroup();
    return values;
}

QString SettingsStore::readText(const QString &group, const QString &key) const
{
    if (group.isEmpty())
        return QString();
    m_settings->beginGroup(group);
    const QString text = valueText(group, key, m_settings->value(key));
    m_settings->endGroup();
    return text;
}

QString SettingsStore::storedIndexText() const
{
    return readText(kTemplatesGroup, kIndexKey);
}

QStringList SettingsStore::storedListElements() const
{
    return readText(kTemplatesGroup, kListKey).split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

QStringList SettingsStore::storedTemplateNames() const
{
    if (storedIndexText().isEmpty())
        return {};
    QStringList elements = storedListElements();
    elements.removeFirst();   // stands for the fixed first entry, whatever it says
    return elements;
}

void SettingsStore::setStoredIndex(int index)
{
    put(kTemplatesGroup, kIndexKey, QString::number(index));
}

void SettingsStore::appendTemplateName(const QString &name)
{
    put(kTemplatesGroup, kListKey, readText(kTemplatesGroup, kListKey) + QLatin1Char(';') + name);
}

void SettingsStore::writeTemplateList(const QStringList &entries, int index)
{
    put(kTemplatesGroup, kListKey, entries.join(QLatin1Char(';')));
    put(kTemplatesGroup, kIndexKey, QString::number(index));
}

void SettingsStore::resetTemplateList()
{
    put(kTemplatesGroup, kListKey, kResetList);
    put(kTemplatesGroup, kIndexKey, QStringLiteral("0"));
}

int SettingsStore::clashPosition(const QStringList &entries, const QString &name)
{
    for (int i = 0; i < entries.size(); ++i)
        if (entries.at(i) == name)
            return i + 1;
    return 0;
}

bool SettingsStore::removeTemplateGroup(const QString &name)
{
    if (holdsStoreGroup(name))
        return false;
    m_settings->beginGroup(name);
    const QStringList keys = m_settings->allKeys();
    m_settings->endGroup();
    for (const QString &key : keys)
        remember(name + QLatin1Char('/') + key);
    m_settings->remove(name);
    return true;
}

void SettingsStore::put(const QString &group, const QString &key, const QString &text)
{
    const QString full = group + QLatin1Char('/') + key;
    // Writing what is there already changes nothing, and so has nothing to
    // fail: a selection of the entry that is selected stores nothing.
    if (m_settings->contains(full) && readText(group, key) == text)
        return;
    remember(full);
    m_settings->setValue(full, text);
}

void SettingsStore::remember(const QString &fullKey)
{
    if (m_before.contains(fullKey))
        return;
    m_before.insert(fullKey, m_settings->contains(fullKey) ? m_settings->value(fullKey) : QVariant());
}

bool SettingsStore::commit(QString *reason)
{
    if (m_before.isEmpty())
        return true;
    m_settings->sync();
    // The status keeps the first error the object ever met, also after a later
    // sync succeeded; a fresh object on the file tries to write what is still
    // pending at once, and its status is about that attempt alone.
    bool written = m_settings->status() == QSettings::NoError;
    if (!written) {
        const QSettings fresh(path(), QSettings::IniFormat);
        written = fresh.status() == QSettings::NoError;
    }
    if (written) {
        m_before.clear();
        return true;
    }
    if (reason)
        *reason = writeFailureReason(path(), pendingBytes());
    // Taken back in memory too: the store keeps saying what the file holds, so
    // that Cancel, a switch or the next start show what is really stored.
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        if (it.value().isValid())
            m_settings->setValue(it.key(), it.value());
        else
            m_settings->remove(it.key());
    }
    m_before.clear();
    return false;
}

qint64 SettingsStore::pendingBytes() const
{
    qint64 bytes = 0;
    for (const QString &key : m_settings->allKeys())
        bytes += key.toUtf8().size() + m_settings->value(key).toString().toUtf8().size() + 8;
    return bytes;
}
