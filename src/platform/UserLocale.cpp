/*
 * Serves the locale in use and lets a test replace it, with one shared override guarded by a
 * mutex, plus a flag and a counter that can be read without it.
 */
#include "platform/UserLocale.h"

#include <atomic>
#include <mutex>

namespace vz {

namespace {

struct LocaleOverride {
    std::mutex mutex;
    std::optional<QLocale> locale;
    std::atomic<bool> set{false};
    std::atomic<unsigned> generation{0};
};

LocaleOverride& localeOverride() {
    static LocaleOverride o;
    return o;
}

} // namespace

QLocale userLocale() {
    LocaleOverride& o = localeOverride();
    // Without an override the flag alone decides and no lock is taken. The optional is checked
    // again under the lock, as the override may be cleared in between.
    if (o.set.load(std::memory_order_acquire)) {
        std::lock_guard lock(o.mutex);
        if (o.locale) return *o.locale;
    }
    return QLocale();
}

void setUserLocaleForTesting(std::optional<QLocale> locale) {
    LocaleOverride& o = localeOverride();
    std::lock_guard lock(o.mutex);
    o.locale = std::move(locale);
    o.set.store(o.locale.has_value(), std::memory_order_release);
    // Counted up last, so a thread that sees the new number also sees the new flag.
    o.generation.fetch_add(1, std::memory_order_acq_rel);
}

unsigned userLocaleGeneration() noexcept {
    return localeOverride().generation.load(std::memory_order_acquire);
}

} // namespace vz
