#include "settingsstore.h"

#include "configdir.h"
#include "userlog.h"

#include <QFile>
#include <QSettings>
#include <QVariant>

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
    m_settings->beginGroup(factoryGroup());
    m_settings->setValue(kVersionKey, QString::number(kConfigVersion));
    m_settings->endGroup();
    writeGroup(workingGroup(), form);

    if (readText(kTemplatesGroup, kListKey).isEmpty()) {
        m_settings->beginGroup(kTemplatesGroup);
        m_settings->setValue(kListKey, kFirstRunList);
        m_settings->setValue(kIndexKey, QStringLiteral("0"));
        m_settings->endGroup();
    }
}

bool SettingsStore::writeGroup(const QString &group, const SettingsValues &values)
{
    if (group.isEmpty())
        return false;
    m_settings->beginGroup(group);
    for (const QString &key : formKeys())
        m_settings->setValue(key, values.value(key));
    m_settings->endGroup();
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
    m_settings->beginGroup(kTemplatesGroup);
    m_settings->setValue(kIndexKey, QString::number(index));
    m_settings->endGroup();
}

void SettingsStore::appendTemplateName(const QString &name)
{
    const QString list = readText(kTemplatesGroup, kListKey);
    m_settings->beginGroup(kTemplatesGroup);
    m_settings->setValue(kListKey, list + QLatin1Char(';') + name);
    m_settings->endGroup();
}

void SettingsStore::writeTemplateList(const QStringList &entries, int index)
{
    m_settings->beginGroup(kTemplatesGroup);
    m_settings->setValue(kListKey, entries.join(QLatin1Char(';')));
    m_settings->setValue(kIndexKey, QString::number(index));
    m_settings->endGroup();
}

void SettingsStore::resetTemplateList()
{
    m_settings->beginGroup(kTemplatesGroup);
    m_settings->setValue(kListKey, kResetList);
    m_settings->setValue(kIndexKey, QStringLiteral("0"));
    m_settings->endGroup();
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
    m_settings->remove(name);
    return true;
}

void SettingsStore::sync()
{
    m_settings->sync();
}
