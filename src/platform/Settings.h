#pragma once
// The user's settings: one class over QSettings, with the defaults registered at launch.
//
// - value(key) answers, in order: a test override, the stored setting, the registered
//   default, null. Stored values are read once and kept, so asking inside a loop (every
//   transaction of a document being opened) never goes to the disk again.
// - setValue writes through to QSettings and the kept copy at once.
// - registerDefaults adds to the defaults; registerStandardDefaults registers the
//   application's own ("snapshotDuration" 30, "showSplashScreen" true, ...). Folders that
//   depend on the user's support folder ("backupDirectory", "receiptsDirectory") are
//   registered by the application, which knows where that folder is.
// - Any thread may read and write (one lock); the test overrides are for tests and tools.

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vz {

class Settings {
public:
    static Settings& shared();

    QVariant value(const QString& key) const;
    bool boolValue(const QString& key) const { return value(key).toBool(); }
    int intValue(const QString& key) const { return value(key).toInt(); }
    QString stringValue(const QString& key) const { return value(key).toString(); }
    void setValue(const QString& key, const QVariant& value);
    // Removes the stored value: the registered default answers again.
    void removeValue(const QString& key);

    void registerDefaults(const QVariantMap& defaults);
    void registerStandardDefaults();
    QVariant registeredDefault(const QString& key) const;

    // Overrides for tests: answered before anything stored; an invalid QVariant removes one.
    void setOverride(const QString& key, const QVariant& value);
    QVariant overrideValue(const QString& key) const; // invalid when none
    void clearOverrides();

private:
    Settings() = default;
    struct State;
    State& state() const;
};

// Sets a test override for the life of the scope, then puts back what was overridden before.
class [[nodiscard]] SettingsOverride {
public:
    SettingsOverride(QString key, const QVariant& value);
    ~SettingsOverride();
    SettingsOverride(const SettingsOverride&) = delete;
    SettingsOverride& operator=(const SettingsOverride&) = delete;

private:
    QString key_;
    QVariant previous_;
};

} // namespace vz
