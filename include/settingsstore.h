#ifndef SETTINGSSTORE_H
#define SETTINGSSTORE_H

// The per-user, per-model settings file of the preferences: an INI file holding
// a factory group (model + "default", with "config_version"), the working group
// (named after the model, used by the first template entry), one group per user
// template, and "UserTemplates" with the template list and the selected entry.
//
// Every value is text. The preferences dialog turns its form into a
// SettingsValues map and back; this class only stores, finds and removes.

#include <QMap>
#include <QVariant>
#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

// Form key -> stored text. A key that is absent from the file reads as "".
using SettingsValues = QMap<QString, QString>;

// How a form value is kept as text, and put back into the form.
enum class FormValueKind {
    DeviceList,   // a list the device fills: its position; "-1" (no selection) is put back too
    List,         // any other list: its position; a position outside the list is ignored
    Checked,      // a check box: "1" checked, "0" not
    Network,      // the network button: "1" checks it, "0" checks the USB button
    Prefix,       // the file-name prefix: its text; one the prefix check refuses gives "IMAGE"
    Folder,       // the save folder: its text, "HOME" at its start the home folder; puts the address back too
    Address,      // the scanner's address: its text, put back only together with the folder
    Number,       // a slider or scroll bar: its value
    Millimetres,  // an area field: up to six significant digits, no trailing zeros
};

// One form key: what the preferences store under `key`, from the widget whose
// object name is `widget`. Stored text that is empty is put back only where
// `appliedWhenEmpty` says so (and then reads as position 0, unchecked or 0).
struct FormField {
    QString key;
    QString widget;
    FormValueKind kind;
    bool appliedWhenEmpty;
};

class SettingsStore
{
public:
    // The version the factory group must carry; any other (or none) makes the
    // next start-up rewrite the factory and working groups.
    static constexpr int kConfigVersion = 102;

    // "%1/%2/%3.ini": configuration folder, login name, model. The login name and
    // the model come from outside (the environment, the scanner) and are made
    // harmless as path components first.
    static QString filePath(const QString &configDir, const QString &login, const QString &model);
    // filePath() for this process's configuration folder and login name.
    static QString filePathFor(const QString &model);

    // The 29 form keys with their widgets, in the order every writer writes them
    // and the loader applies them (a paper-size preset before the area).
    static const QList<FormField> &formFields();
    static const QStringList &formKeys();

    SettingsStore(const QString &path, const QString &model);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    QSettings *settings() const { return m_settings.get(); }
    QString path() const;
    QString model() const { return m_model; }
    QString workingGroup() const { return m_model; }
    QString factoryGroup() const { return m_model + QStringLiteral("default"); }

    // Names no template may have: the groups of the working set, the factory set
    // and the template list (removing such a template would take them along),
    // the name the first run gives the working set ("默认模板"), names holding a
    // group separator, and names of a group that holds the working or factory group.
    bool isReservedName(const QString &name) const;

    // The factory group's "config_version" is present and reads as kConfigVersion.
    bool hasCurrentVersion() const;
    // First run (or another version): the factory group gets "config_version"
    // and the form, the working group the form; the template list is started
    // ("默认模板", index "0") only when it is empty. Template groups stay.
    void writeFirstRun(const SettingsValues &form);

    // Writes the 29 form keys into `group` (missing entries as ""). Never removes
    // keys. An empty group name is refused: its keys would land at the top level.
    bool writeGroup(const QString &group, const SettingsValues &values);
    // The 29 form keys of `group`; absent keys read as "".
    SettingsValues readGroup(const QString &group) const;
    QString readText(const QString &group, const QString &key) const;

    // Template list ("UserTemplates").
    QString storedIndexText() const;          // "usertemplate_index" as stored ("" when absent)
    QStringList storedListElements() const;    // "usertemplate" split at ";", empty elements kept
    // The names the list shows after its fixed first entry: elements 1.. of the
    // stored list, or none when "usertemplate_index" is absent or empty.
    QStringList storedTemplateNames() const;
    void setStoredIndex(int index);
    // Add: "usertemplate" gets ";" and the name appended; element 0 stays as it is.
    void appendTemplateName(const QString &name);
    // Remove and rename: the list's own entries (first entry included) joined by ";".
    void writeTemplateList(const QStringList &entries, int index);
    // Reset: "usertemplate" = "Default setting", "usertemplate_index" = "0".
    void resetTemplateList();

    // 1-based position of the first entry equal to `name` (exact, case-sensitive);
    // 0 when none is.
    static int clashPosition(const QStringList &entries, const QString &name);

    // Removes a template's group with all its keys. Refuses (false, nothing
    // touched) an empty name or one that would take a group of the store along:
    // remove("") would empty the whole file.
    bool removeTemplateGroup(const QString &name);

    // Makes every change since the last commit lasting: the file is written now
    // and the settings layer's status says whether it could be. When it could
    // not, the changes are taken back in memory as well, so that the store goes
    // on saying what the file holds, and `reason` says why the file could not
    // be written (the system's reason; empty when none can be found). A commit
    // without a change writes nothing and succeeds.
    bool commit(QString *reason = nullptr);

private:
    // The text of a value read from `group`/`key`, as the user wrote it.
    QString valueText(const QString &group, const QString &key, const QVariant &value) const;
    // Every change goes through here, so that a failed commit can take it back.
    void put(const QString &group, const QString &key, const QString &text);
    void remember(const QString &fullKey);
    // About the size of the file the settings layer writes.
    qint64 pendingBytes() const;

    // Removing a group of this name would take the working group, the factory
    // group, the template list or the whole file with it.
    bool holdsStoreGroup(const QString &name) const;

    std::unique_ptr<QSettings> m_settings;
    QString m_model;
    // "group/key" -> its value before the first change since the last commit;
    // an invalid value for a key that was absent.
    QMap<QString, QVariant> m_before;
};

#endif // SETTINGSSTORE_H
