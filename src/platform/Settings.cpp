/*
 * Answers each setting from three layers held in one process-wide State: test overrides first,
 * then what QSettings stores, then the registered defaults. The public calls that touch State take
 * its mutex for their whole body, and the convenience readers in the class go through value(). A
 * lookup fills the kept copy of stored values on demand, while setValue and removeValue update
 * QSettings and that copy together. SettingsOverride builds on the same calls to swap one override
 * in and out with a scope.
 */
#include "platform/Settings.h"

#include <mutex>

#include <QHash>
#include <QSettings>

namespace vz {

struct Settings::State {
    mutable std::mutex mutex;
    QVariantMap defaults;
    // Held in memory only: overrides are not written to QSettings.
    QVariantMap overrides;
    // What QSettings answered for each key asked so far (invalid: nothing stored).
    QHash<QString, QVariant> stored;
};

Settings& Settings::shared() {
    static Settings settings;
    return settings;
}

// The function-local static gives one State for the process, built on first use, so const methods
// can still change the kept values.
Settings::State& Settings::state() const {
    static State s;
    return s;
}

QVariant Settings::value(const QString& key) const {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (auto o = s.overrides.constFind(key); o != s.overrides.constEnd()) return *o;
    auto kept = s.stored.constFind(key);
    // A miss is kept too, as an invalid QVariant. With nothing stored for "snapshotDuration", the
    // first call asks QSettings, keeps the invalid answer and returns the default 30; later calls
    // skip QSettings.
    if (kept == s.stored.constEnd()) kept = s.stored.insert(key, QSettings().value(key));
    if (kept->isValid()) return *kept;
    return s.defaults.value(key);
}

void Settings::setValue(const QString& key, const QVariant& value) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    QSettings().setValue(key, value);
    s.stored.insert(key, value);
}

void Settings::removeValue(const QString& key) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    QSettings().remove(key);
    // Keeps "nothing stored" rather than dropping the entry, so the next read falls to the default
    // without asking QSettings again.
    s.stored.insert(key, QVariant());
}

void Settings::registerDefaults(const QVariantMap& defaults) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    // Merges into what is there: a key registered again takes the new default, and the other keys
    // stay.
    s.defaults.insert(defaults);
}

void Settings::registerStandardDefaults() {
    registerDefaults({
        {QStringLiteral("snapshotDuration"), 30},
        {QStringLiteral("ledgerSelectedAccount"), 0},
        {QStringLiteral("iCalAudioAlarm"), true},
        {QStringLiteral("iCalAlarmDays"), 1},
        {QStringLiteral("backupFrequency"), 3},
        {QStringLiteral("backupBeforeUpgrades"), true},
        {QStringLiteral("copyReceipts"), true},
        {QStringLiteral("showSplashScreen"), true},
        {QStringLiteral("autoClearCharges"), false},
        {QStringLiteral("enableAmortizationTable"), true},
        {QStringLiteral("promptToAdvance"), true},
    });
}

QVariant Settings::registeredDefault(const QString& key) const {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.defaults.value(key);
}

void Settings::setOverride(const QString& key, const QVariant& value) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (value.isValid())
        s.overrides.insert(key, value);
    else
        s.overrides.remove(key);
}

void Settings::clearOverrides() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.overrides.clear();
}

QVariant Settings::overrideValue(const QString& key) const {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.overrides.value(key);
}

// previous_ is read before the new override is set. It is invalid when there was none, and
// setOverride then removes the key on destruction. Nested scopes for one key must therefore end in
// reverse order.
SettingsOverride::SettingsOverride(QString key, const QVariant& value)
    : key_(std::move(key)), previous_(Settings::shared().overrideValue(key_)) {
    Settings::shared().setOverride(key_, value);
}

SettingsOverride::~SettingsOverride() {
    Settings::shared().setOverride(key_, previous_);
}

} // namespace vz
