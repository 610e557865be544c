#pragma once
// One event record of a payment-plan run. Scheduled items write the rows when they act; the
// run completes them with running totals, snapshots and a display order. Every key is a named
// field, of the row or of its details (the keys few rows carry); an empty optional is an
// absent key. value(key) / setValue(key, value) address the same fields by key for tables,
// exports and archives: decimals, days, strings, booleans and integers as themselves, colours
// as [red, green, blue, alpha] lists of numbers in 0..1, the interest dictionary as a map, the
// debt snapshot as a list (the starting debt, then one map {"name", "balance", "color"} per
// debt).

#include <array>
#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>

#include "platform/BlockBatch.h"
#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Value.h"
#include "platform/store/StoreTypes.h"

namespace vz {

// An amount that may be absent, in 8 bytes: an amount with a packed form (Decimal::packed: a
// coefficient below 2^48, an even word) is held in the word itself, any other in a counted box
// whose address the word holds with its low bit set, and 0 is absence. It reads and writes as
// std::optional<Decimal> does (assignment from a decimal, an optional or nullopt; has_value, value_or, *,
// reset, emplace; comparison with an optional by value and presence), except that *, -> and value() give the
// decimal by value, and it converts to std::optional<Decimal> wherever one is expected. A row holds
// dozens of amounts; this keeps the row small.
class OptionalDecimal {
public:
    using value_type = Decimal;

    constexpr OptionalDecimal() noexcept = default;
    constexpr OptionalDecimal(std::nullopt_t) noexcept {}           // NOLINT
    OptionalDecimal(const Decimal& value) : word_(wordOf(value)) {} // NOLINT
    OptionalDecimal(const std::optional<Decimal>& value)            // NOLINT
        : word_(value ? wordOf(*value) : 0) {}
    // Anything a decimal is made from implicitly (an int, ...).
    template <class U>
    requires(std::is_convertible_v<U&&, Decimal> && !std::is_same_v<std::remove_cvref_t<U>, Decimal> &&
             !std::is_same_v<std::remove_cvref_t<U>, OptionalDecimal> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<Decimal>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) OptionalDecimal(U&& value) // NOLINT
        : word_(wordOf(Decimal(std::forward<U>(value)))) {}

    OptionalDecimal(const OptionalDecimal& other) noexcept : word_(other.word_) {
        if (isBoxed(word_)) holdBox(word_);
    }
    OptionalDecimal(OptionalDecimal&& other) noexcept : word_(other.word_) {
        if (isBoxed(word_)) other.word_ = 0;
    }
    OptionalDecimal& operator=(const OptionalDecimal& other) noexcept {
        if (isBoxed(other.word_)) holdBox(other.word_);
        replace(other.word_);
        return *this;
    }
    OptionalDecimal& operator=(OptionalDecimal&& other) noexcept {
        if (this != &other) {
            const std::uint64_t word = other.word_;
            if (isBoxed(word)) other.word_ = 0;
            replace(word);
        }
        return *this;
    }
    // A decimal itself, without a temporary (a template, so that = 5 and = {} still mean what
    // they mean for an optional).
    template <class D>
    requires std::is_same_v<D, Decimal>
    [[gnu::always_inline]] OptionalDecimal& operator=(const D& value) {
        const std::uint64_t packed = value.packed();
        if (packed != 0 && !isBoxed(word_)) [[likely]]
            word_ = packed;
        else
            replace(wordOf(value));
        return *this;
    }
    ~OptionalDecimal() {
        if (isBoxed(word_)) releaseBox(word_);
    }

    bool has_value() const noexcept { return word_ != 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // The amount; only when there is one. A const copy, so that a change to it (*amount += x)
    // does not compile instead of changing nothing.
    const Decimal operator*() const noexcept { // NOLINT(readability-const-return-type)
        return isBoxed(word_) ? boxOf(word_)->value : Decimal::fromPacked(word_);
    }
    // The amount's members, on a copy of it.
    struct Arrow {
        const Decimal value;
        const Decimal* operator->() const noexcept { return &value; }
    };
    Arrow operator->() const noexcept { return Arrow{**this}; }
    const Decimal value() const { // NOLINT(readability-const-return-type)
        if (!has_value()) throw std::bad_optional_access();
        return **this;
    }
    Decimal value_or(const Decimal& fallback) const noexcept { return has_value() ? **this : fallback; }

    void reset() noexcept { replace(0); }
    template <class... Args> Decimal emplace(Args&&... args) {
        const Decimal value(std::forward<Args>(args)...);
        *this = value;
        return value;
    }

    operator std::optional<Decimal>() const { // NOLINT
        return has_value() ? std::optional<Decimal>(**this) : std::nullopt;
    }

    // By value: 5.00 equals 5. The same word is the same amount.
    friend bool operator==(const OptionalDecimal& a, const OptionalDecimal& b) noexcept {
        return a.word_ == b.word_ || (a.has_value() && b.has_value() && *a == *b);
    }
    friend bool operator==(const OptionalDecimal& a, const std::optional<Decimal>& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const OptionalDecimal& a, const Decimal& b) noexcept {
        return a.has_value() && *a == b;
    }
    friend bool operator==(const OptionalDecimal& a, std::nullopt_t) noexcept { return !a.has_value(); }

    // Whether the amount is in a box of its own (for tests).
    bool isBoxed() const noexcept { return isBoxed(word_); }

private:
    struct Box {
        std::atomic<std::int32_t> holders;
        Decimal value;
    };
    static bool isBoxed(std::uint64_t word) noexcept { return (word & 1U) != 0; }
    static Box* boxOf(std::uint64_t word) noexcept {
        return reinterpret_cast<Box*>(static_cast<std::uintptr_t>(word & ~std::uint64_t{1})); // NOLINT
    }
    static void holdBox(std::uint64_t word) noexcept {
        boxOf(word)->holders.fetch_add(1, std::memory_order_relaxed);
    }
    static std::uint64_t wordOf(const Decimal& value) {
        const std::uint64_t packed = value.packed();
        return packed != 0 ? packed : boxed(value);
    }
    // A new box holding the amount, from the thread's batch when there is one.
    static std::uint64_t boxed(const Decimal& value);
    static void releaseBox(std::uint64_t word) noexcept;
    void replace(std::uint64_t word) noexcept {
        const std::uint64_t old = std::exchange(word_, word);
        if (isBoxed(old)) releaseBox(old);
    }

    std::uint64_t word_ = 0;
};
static_assert(sizeof(OptionalDecimal) == 8);

// A day that may be absent, in the 4 bytes of the day alone: absence is a day count just above
// the distant past's, which no calendar day holds and day arithmetic never gives (it saturates at
// the sentinels). It reads and writes as std::optional<Day> does (assignment from a day, an optional
// or nullopt; has_value, value_or, *, ->, reset, emplace; comparison and ordering with another, an
// optional, a day or nullopt, absent first) and converts to std::optional<Day> wherever one is
// expected.
class OptionalDay {
public:
    using value_type = Day;

    constexpr OptionalDay() noexcept = default;
    constexpr OptionalDay(std::nullopt_t) noexcept {}                   // NOLINT
    constexpr OptionalDay(const Day& value) noexcept : value_(value) {} // NOLINT
    constexpr OptionalDay(const std::optional<Day>& value) noexcept     // NOLINT
        : value_(value ? *value : absent()) {}

    constexpr bool has_value() const noexcept { return value_.dayCount() != kAbsentCount; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr const Day& operator*() const noexcept { return value_; }
    constexpr const Day* operator->() const noexcept { return &value_; }
    const Day& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return value_;
    }
    constexpr Day value_or(const Day& fallback) const noexcept { return has_value() ? value_ : fallback; }

    constexpr void reset() noexcept { value_ = absent(); }
    template <class... Args> const Day& emplace(Args&&... args) {
        value_ = Day(std::forward<Args>(args)...);
        return value_;
    }

    constexpr operator std::optional<Day>() const noexcept { // NOLINT
        return has_value() ? std::optional<Day>(value_) : std::nullopt;
    }

    // Absent orders before every day, as with std::optional.
    friend constexpr bool operator==(const OptionalDay& a, const OptionalDay& b) noexcept {
        return a.value_ == b.value_;
    }
    friend constexpr std::strong_ordering operator<=>(const OptionalDay& a, const OptionalDay& b) noexcept {
        if (a.has_value() != b.has_value())
            return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
        return a.value_ <=> b.value_;
    }
    friend constexpr bool operator==(const OptionalDay& a, const std::optional<Day>& b) noexcept {
        return a == OptionalDay(b);
    }
    friend constexpr std::strong_ordering operator<=>(const OptionalDay& a,
                                                      const std::optional<Day>& b) noexcept {
        return a <=> OptionalDay(b);
    }
    friend constexpr bool operator==(const OptionalDay& a, const Day& b) noexcept {
        return a.has_value() && a.value_ == b;
    }
    friend constexpr std::strong_ordering operator<=>(const OptionalDay& a, const Day& b) noexcept {
        return a <=> OptionalDay(b);
    }
    friend constexpr bool operator==(const OptionalDay& a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    static constexpr std::int32_t kAbsentCount = Day::kDistantPast + 1;
    static constexpr Day absent() noexcept { return Day::fromDayCount(kAbsentCount); }
    Day value_ = absent();
};
static_assert(sizeof(OptionalDay) == sizeof(Day));
static_assert(std::is_trivially_copyable_v<OptionalDay>);

// An integer that may be absent, in the 8 bytes of the integer alone: absence is the lowest
// integer, which no order of a row or a debt takes (setValue refuses it, as a value of the wrong
// type). It reads and writes as std::optional<std::int64_t> does (assignment from an
// integer, an optional or nullopt; has_value, value_or, *, reset; comparison with another, an
// optional or an integer) and converts to std::optional<std::int64_t> wherever one is expected.
class OptionalInteger {
public:
    using value_type = std::int64_t;

    constexpr OptionalInteger() noexcept = default;
    constexpr OptionalInteger(std::nullopt_t) noexcept {} // NOLINT
    // Any integer but a flag or a character.
    template <class U>
    requires(std::is_integral_v<U> && !std::is_same_v<U, bool> &&
             !std::is_same_v<U, char>) constexpr OptionalInteger(U value) noexcept // NOLINT
        : value_(static_cast<std::int64_t>(value)) {}
    constexpr OptionalInteger(const std::optional<std::int64_t>& value) noexcept // NOLINT
        : value_(value ? *value : kAbsent) {}

    constexpr bool has_value() const noexcept { return value_ != kAbsent; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr std::int64_t operator*() const noexcept { return value_; }
    std::int64_t value() const {
        if (!has_value()) throw std::bad_optional_access();
        return value_;
    }
    constexpr std::int64_t value_or(std::int64_t fallback) const noexcept {
        return has_value() ? value_ : fallback;
    }
    constexpr void reset() noexcept { value_ = kAbsent; }

    constexpr operator std::optional<std::int64_t>() const noexcept { // NOLINT
        return has_value() ? std::optional<std::int64_t>(value_) : std::nullopt;
    }

    friend constexpr bool operator==(OptionalInteger a, OptionalInteger b) noexcept {
        return a.value_ == b.value_;
    }
    friend constexpr bool operator==(OptionalInteger a, const std::optional<std::int64_t>& b) noexcept {
        return a == OptionalInteger(b);
    }
    friend constexpr bool operator==(OptionalInteger a, std::int64_t b) noexcept {
        return a.has_value() && a.value_ == b;
    }
    friend constexpr bool operator==(OptionalInteger a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    static constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();
    std::int64_t value_ = kAbsent;
};
static_assert(sizeof(OptionalInteger) == sizeof(std::int64_t));

// A flag that may be absent, in one byte. It reads and writes as std::optional<bool> does
// (assignment from a bool, an optional or nullopt; has_value, value_or, *, reset; comparison
// with a bool or an optional) and converts to std::optional<bool> wherever one is expected.
// It has no conversion to bool: presence is has_value(), so that nothing (std::optional<bool>'s
// converting constructor among them) takes presence for the flag's value.
class OptionalBool {
public:
    using value_type = bool;

    constexpr OptionalBool() noexcept = default;
    constexpr OptionalBool(std::nullopt_t) noexcept {}                              // NOLINT
    constexpr OptionalBool(bool value) noexcept : state_(value ? kTrue : kFalse) {} // NOLINT
    constexpr OptionalBool(const std::optional<bool>& value) noexcept               // NOLINT
        : state_(value ? (*value ? kTrue : kFalse) : kAbsent) {}
    // No flag from a number or a pointer.
    template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, bool> &&
             (std::is_arithmetic_v<std::remove_cvref_t<U>> || std::is_pointer_v<std::remove_cvref_t<U>>))
        OptionalBool(U)
    = delete;

    constexpr bool has_value() const noexcept { return state_ != kAbsent; }
    constexpr bool operator*() const noexcept { return state_ == kTrue; }
    bool value() const {
        if (!has_value()) throw std::bad_optional_access();
        return state_ == kTrue;
    }
    constexpr bool value_or(bool fallback) const noexcept { return has_value() ? state_ == kTrue : fallback; }
    constexpr void reset() noexcept { state_ = kAbsent; }

    constexpr operator std::optional<bool>() const noexcept { // NOLINT
        return has_value() ? std::optional<bool>(state_ == kTrue) : std::nullopt;
    }

    friend constexpr bool operator==(OptionalBool a, OptionalBool b) noexcept { return a.state_ == b.state_; }
    friend constexpr bool operator==(OptionalBool a, bool b) noexcept {
        return a.state_ == (b ? kTrue : kFalse);
    }
    friend constexpr bool operator==(OptionalBool a, const std::optional<bool>& b) noexcept {
        return a == OptionalBool(b);
    }
    friend constexpr bool operator==(OptionalBool a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    static constexpr std::uint8_t kAbsent = 0;
    static constexpr std::uint8_t kFalse = 1;
    static constexpr std::uint8_t kTrue = 2;
    std::uint8_t state_ = kAbsent;
};
static_assert(sizeof(OptionalBool) == 1);

// A value that may be absent, in the 8 bytes of a pointer: a present value lives in a shared
// immutable box (null is absent), so a copy copies a pointer and a count. It reads as
// std::optional<T> does (has_value, operator bool, *, ->, value, value_or, reset, emplace;
// comparison with another, an optional, nullopt or a value) and converts to std::optional<T>
// wherever one is expected; the value itself is read-only (assign a new one to change it).
// `Derived` makes the boxes from values. Boxes may go on any thread.
template <class Derived, class T> class SharedOptional {
public:
    using value_type = T;

    constexpr SharedOptional() noexcept = default;
    SharedOptional(const SharedOptional& other) noexcept : box_(other.box_) {
        if (box_) box_->hold();
    }
    SharedOptional(SharedOptional&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
    SharedOptional& operator=(const SharedOptional& other) noexcept {
        if (other.box_) other.box_->hold();
        replace(other.box_);
        return *this;
    }
    SharedOptional& operator=(SharedOptional&& other) noexcept {
        if (this != &other) replace(std::exchange(other.box_, nullptr));
        return *this;
    }
    ~SharedOptional() { reset(); }

    bool has_value() const noexcept { return box_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    const T& operator*() const noexcept { return box_->value; }
    const T* operator->() const noexcept { return &box_->value; }
    const T& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return box_->value;
    }
    template <class U> T value_or(U&& fallback) const {
        return has_value() ? box_->value : static_cast<T>(std::forward<U>(fallback));
    }

    void reset() noexcept {
        if (box_) release(std::exchange(box_, nullptr));
    }
    template <class... Args> const T& emplace(Args&&... args) {
        static_cast<Derived&>(*this) = Derived(T(std::forward<Args>(args)...));
        return box_->value;
    }

    operator std::optional<T>() const { // NOLINT
        return has_value() ? std::optional<T>(box_->value) : std::nullopt;
    }

    // Taking the derived type itself, so that no other comparison (std::optional's templates among
    // them) matches better.
    friend bool operator==(const Derived& a, const Derived& b) noexcept {
        return a.box_ == b.box_ || (a && b && *a == *b);
    }
    friend bool operator==(const Derived& a, const std::optional<T>& b) noexcept {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const Derived& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const Derived& a, const T& b) noexcept { return a && *a == b; }

    // Whether the two share one box (for tests).
    bool sharesBoxWith(const SharedOptional& other) const noexcept { return box_ && box_ == other.box_; }

protected:
    struct Box {
        void hold() noexcept {
            if (!lasting) holders.fetch_add(1, std::memory_order_relaxed);
        }
        std::atomic<std::int32_t> holders;
        bool lasting; // lives as long as the program: never counted, never freed
        T value;
    };
    // Takes a box that is already held.
    explicit SharedOptional(Box* held) noexcept : box_(held) {}
    static void release(Box* box) noexcept {
        if (!box->lasting && box->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box;
    }

private:
    void replace(Box* held) noexcept {
        Box* old = std::exchange(box_, held);
        if (old) release(old);
    }

    Box* box_ = nullptr;
};

// A string that may be absent, in the 8 bytes of a pointer, as std::optional<QString> reads and
// writes (assignment from a string, an optional, nullopt or a literal; comparison with a string,
// a view or a literal as well).
// Assigning a string looks in a small per-thread memo of the boxes made last and shares the one
// that holds the same string, so the rows of one item share a few boxes. A hit is exact: the
// memo holds its boxes, and a string whose data block is shared with a box's copy cannot change
// while the box lives, so the same block, data and size are the same string; a string without
// a block of its own (a literal, raw data) is compared by content and boxed as a copy, so a
// raw buffer written over later does not change the row. Boxes may go on any thread.
class OptionalString : public SharedOptional<OptionalString, QString> {
public:
    constexpr OptionalString() noexcept = default;
    constexpr OptionalString(std::nullopt_t) noexcept {}                          // NOLINT
    OptionalString(const QString& value) : SharedOptional(boxFor(value)) {}       // NOLINT
    OptionalString(QString&& value) : SharedOptional(boxFor(std::move(value))) {} // NOLINT
    OptionalString(const std::optional<QString>& value)                           // NOLINT
        : SharedOptional(value ? boxFor(*value) : nullptr) {}
    // Anything a string is made from implicitly (a literal, a QLatin1String, ...).
    template <class U>
    requires(std::is_convertible_v<U&&, QString> && !std::is_same_v<std::remove_cvref_t<U>, QString> &&
             !std::is_same_v<std::remove_cvref_t<U>, OptionalString> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<QString>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) OptionalString(U&& value) // NOLINT
        : SharedOptional(boxFor(QString(std::forward<U>(value)))) {}

    friend bool operator==(const OptionalString& a, QStringView b) noexcept {
        return a.has_value() && *a == b;
    }
    friend bool operator==(const OptionalString& a, QLatin1String b) noexcept {
        return a.has_value() && *a == b;
    }
    friend bool operator==(const OptionalString& a, const char* b) {
        return a.has_value() && *a == QString::fromUtf8(b);
    }

private:
    // The boxes of the strings the thread boxed last, in sets by the string's data address and
    // size, the last used first in its set; each entry holds its box (see ReportRow.cpp).
    struct Memo {
        static constexpr int kSetBits = 8;
        static constexpr std::size_t kWays = 4;
        Box* sets[std::size_t{1} << kSetBits][kWays];
        bool registered;
        bool closed;
    };
    static constinit thread_local Memo memo_;

    static std::size_t setOf(const QString& text) noexcept {
        const auto key =
            reinterpret_cast<std::uintptr_t>(text.constData()) ^ static_cast<std::uintptr_t>(text.size());
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - Memo::kSetBits));
    }
    // A string with a data block of its own is the box's string when it shares the block, the
    // data and the size with the box's copy (a shared block cannot change); one without a
    // block (a literal, raw data) when it has the same contents.
    static bool holds(const Box& box, const QString& text) noexcept {
        const QString::DataPointer& mine = box.value.data_ptr();
        const QString::DataPointer& theirs = text.data_ptr();
        if (theirs.d != nullptr)
            return theirs.d == mine.d && theirs.ptr == mine.ptr && theirs.size == mine.size;
        if (theirs.size != mine.size || (theirs.ptr == nullptr) != (mine.ptr == nullptr)) return false;
        const std::size_t bytes = static_cast<std::size_t>(theirs.size) * sizeof(QChar);
        if (bytes < 8 || bytes > 32) return sameContents(box.value, text);
        // A name of 4 to 16 characters, eight bytes at a time (the last ones overlapping the
        // ones before), without a branch.
        const auto* a = reinterpret_cast<const unsigned char*>(mine.ptr);
        const auto* b = reinterpret_cast<const unsigned char*>(theirs.ptr);
        const std::size_t middle = bytes > 16 ? 8 : 0;
        return ((load8(a) ^ load8(b)) | (load8(a + middle) ^ load8(b + middle)) |
                (load8(a + bytes - 8 - middle) ^ load8(b + bytes - 8 - middle)) |
                (load8(a + bytes - 8) ^ load8(b + bytes - 8))) == 0;
    }
    static std::uint64_t load8(const unsigned char* p) noexcept {
        std::uint64_t v = 0;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static bool sameContents(const QString& boxed, const QString& text) noexcept;
    // A held box for the string: the memo's when it holds the string, else a new one. The
    // string last used in its set is looked at here, the others out of line.
    static Box* boxFor(const QString& text) {
        Box** set = memo_.sets[setOf(text)];
        Box* box = set[0];
        if (box != nullptr && holds(*box, text)) {
            box->hold();
            return box;
        }
        return boxFromSet(text, set);
    }
    static Box* boxFor(QString&& text) {
        Box** set = memo_.sets[setOf(text)];
        Box* box = set[0];
        if (box != nullptr && holds(*box, text)) {
            box->hold();
            return box;
        }
        return boxFromSet(std::move(text), set);
    }
    static Box* boxFromSet(const QString& text, Box** set);
    static Box* boxFromSet(QString&& text, Box** set);
    friend struct OptionalStringMemo;
};
static_assert(sizeof(OptionalString) == sizeof(void*));

// A colour that may be absent, in the 8 bytes of a pointer, as std::optional<QColor> reads and
// writes. Assigning a colour looks in a small per-thread memo of the colours boxed last and shares
// the box of an equal one (a run colours its rows with a handful); assigning another OptionalColor
// shares its box.
class OptionalColor : public SharedOptional<OptionalColor, QColor> {
public:
    // A colour that lives as long as the program (the fixed colours items give their rows): an
    // OptionalColor made from it shares its box, whose references are never counted, so rows on
    // any number of threads copy it without writing to it.
    class Lasting {
    public:
        explicit Lasting(const QColor& value) : box_{{1}, true, value} {}
        Lasting(const Lasting&) = delete;
        Lasting& operator=(const Lasting&) = delete;
        operator OptionalColor() const noexcept {          // NOLINT
            return OptionalColor(const_cast<Box*>(&box_)); // NOLINT: a lasting box is never written
        }

    private:
        Box box_;
    };

    constexpr OptionalColor() noexcept = default;
    constexpr OptionalColor(std::nullopt_t) noexcept {}                    // NOLINT
    OptionalColor(const QColor& value) : SharedOptional(boxFor(value)) {}  // NOLINT
    OptionalColor(Qt::GlobalColor value) : OptionalColor(QColor(value)) {} // NOLINT
    OptionalColor(const std::optional<QColor>& value)                      // NOLINT
        : SharedOptional(value ? boxFor(*value) : nullptr) {}

private:
    // The boxes of the colours the thread boxed last, the last used first; each entry holds its
    // box (see ReportRow.cpp).
    struct Memo {
        static constexpr std::size_t kSize = 8;
        Box* boxes[kSize];
        bool registered;
        bool closed;
    };
    static constinit thread_local Memo memo_;

    // A held box for the colour: the memo's when it holds an equal one, else a new one. The colour
    // used last is looked at here, the others out of line.
    static Box* boxFor(const QColor& color) {
        Box* box = memo_.boxes[0];
        if (box != nullptr && box->value == color) {
            box->hold();
            return box;
        }
        return boxFromMemo(color);
    }
    static Box* boxFromMemo(const QColor& color);
    friend struct OptionalColorMemo;
    explicit OptionalColor(Box* held) noexcept : SharedOptional(held) {}
};
static_assert(sizeof(OptionalColor) == sizeof(void*));

// A counted reference to a debt snapshot, in the 8 bytes of a pointer (every row holds one). It
// reads as std::shared_ptr does (*, ->, get, bool, reset; == compares the snapshots' addresses);
// a reference to a snapshot converts to one to a const snapshot. The snapshot goes with its last
// reference, on whichever thread that happens.
template <class T> class SnapshotRef {
public:
    constexpr SnapshotRef() noexcept = default;
    constexpr SnapshotRef(std::nullptr_t) noexcept {} // NOLINT
    SnapshotRef(const SnapshotRef& other) noexcept : p_(other.p_) { hold(); }
    SnapshotRef(SnapshotRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>) SnapshotRef(const SnapshotRef<U>& other)
    noexcept // NOLINT
        : p_(other.p_) {
        hold();
    }
    template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>) SnapshotRef(SnapshotRef<U>&& other)
    noexcept // NOLINT
        : p_(std::exchange(other.p_, nullptr)) {}
    SnapshotRef& operator=(SnapshotRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~SnapshotRef() { reset(); }

    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_; }
    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept {
        if (p_) T::release(std::exchange(p_, nullptr));
    }

    friend bool operator==(const SnapshotRef& a, const SnapshotRef& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const SnapshotRef& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    template <class> friend class SnapshotRef;
    friend class DebtSnapshot;
    // Takes a snapshot that is already held.
    explicit SnapshotRef(T* held) noexcept : p_(held) {}
    void hold() const noexcept {
        if (p_) p_->holders_.count.fetch_add(1, std::memory_order_relaxed);
    }
    T* p_ = nullptr;
};

class DebtSnapshot;
using DebtSnapshotRef = SnapshotRef<const DebtSnapshot>;

// The debts' balances when a row was made; rows of one stretch share one snapshot. The debts'
// names and colours stay the same from row to row of a run: a snapshot copied from another
// shares them with it. A copy of a shared snapshot (one made by make()) keeps a reference to it
// and only the balances set on the copy, so a debt row's new balance costs one entry, not every
// debt's; every few copies one takes all the balances again, so that reading a balance looks
// through a few snapshots at most. A shared snapshot is therefore not changed once it is copied
// (rows only ever copy the one before them and change the copy).
class DebtSnapshot {
public:
    struct Entry {
        QString name;
        Decimal balance;
        QColor color;
        bool operator==(const Entry&) const = default;
    };

    DebtSnapshot() = default;
    DebtSnapshot(const Decimal& starting, const std::vector<Entry>& debts);
    DebtSnapshot(const DebtSnapshot& other);
    DebtSnapshot& operator=(const DebtSnapshot& other) = default;
    ~DebtSnapshot() = default;
    // A shared snapshot made from `args`, from the thread's row batch when there is one.
    template <class... Args> static SnapshotRef<DebtSnapshot> make(Args&&... args) {
        void* memory = BlockBatch::allocate(sizeof(DebtSnapshot));
        try {
            auto* made = new (memory) DebtSnapshot(std::forward<Args>(args)...);
            made->holders_.count.store(1, std::memory_order_relaxed);
            return SnapshotRef<DebtSnapshot>(made);
        } catch (...) {
            BlockBatch::release(memory);
            throw;
        }
    }

    Decimal startingDebt;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const QString& name(std::size_t i) const { return roster_->names[i]; }
    const QColor& color(std::size_t i) const { return roster_->colors[i]; }
    const Decimal& balance(std::size_t i) const {
        const DebtSnapshot* s = this;
        while (s->base_) {
            if (const Decimal* set = s->setHere(i)) return *set;
            s = s->base_.get();
        }
        return s->balances_[i];
    }
    Entry entry(std::size_t i) const { return {name(i), balance(i), color(i)}; }
    std::vector<Entry> entries() const;

    // Adds a debt at the end.
    void append(const Entry& entry);
    // Sets the balance of every debt of that name.
    void setBalance(const QString& name, const Decimal& balance);
    // The places of the debts of that name, and the balance at a place.
    std::vector<std::size_t> placesOf(const QString& name) const;
    void setBalanceAt(std::size_t place, const Decimal& balance);
    // Whether the two list the same debts in the same order, one copied from the other (or both
    // from a third): a name's places in one are its places in the other.
    bool sharesRosterWith(const DebtSnapshot& other) const noexcept { return roster_ == other.roster_; }

    bool operator==(const DebtSnapshot& other) const;

private:
    struct Roster {
        std::vector<QString> names;
        std::vector<QColor> colors;
    };
    // The references to the snapshot; a copy starts with none of its own.
    struct Holders {
        Holders() noexcept = default;
        Holders(const Holders&) noexcept {}
        Holders& operator=(const Holders&) noexcept { return *this; }
        mutable std::atomic<std::int32_t> count{0};
    };
    // A balance set on a copy.
    struct Change {
        std::size_t place;
        Decimal balance;
    };
    // Copies of copies before one takes every balance again.
    static constexpr std::uint32_t kMostLinks = 8;

    template <class> friend class SnapshotRef;
    static void release(const DebtSnapshot* snapshot) noexcept {
        if (snapshot->holders_.count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            auto* dying = const_cast<DebtSnapshot*>(snapshot); // NOLINT: made non-const by make()
            std::destroy_at(dying);
            BlockBatch::release(dying);
        }
    }
    // The balance set on this copy at the place, or null.
    const Decimal* setHere(std::size_t place) const noexcept {
        if (changed_ > 0 && first_.place == place) return &first_.balance;
        for (const Change& change : more_)
            if (change.place == place) return &change.balance;
        return nullptr;
    }
    // Every balance, from the snapshots it refers to and its own.
    std::vector<Decimal, BlockBatch::Allocator<Decimal>> allBalances() const;
    // Takes every balance from the snapshots it refers to, and drops the reference.
    void takeAllBalances();

    std::shared_ptr<const Roster> roster_; // null while there are no debts
    // Every balance, or (with a base) none: the base's, but for those set here.
    std::vector<Decimal, BlockBatch::Allocator<Decimal>> balances_;
    DebtSnapshotRef base_;
    Change first_{};
    std::vector<Change, BlockBatch::Allocator<Change>> more_;
    std::uint32_t changed_ = 0; // balances set here: first_, then more_
    std::uint32_t links_ = 0;   // snapshots referred to, through base_ and theirs
    std::size_t size_ = 0;
    Holders holders_;
};

// The keys that few rows carry: the debt keys, the transfer keys and most colours. A row holds
// them in a part of its own, made only when one of them is set, so the common row stays small.
struct ReportRowDetails {
    // Line-item name to interest; its nodes come from the thread's block batch while there is one.
    using InterestDictionary = std::map<QString, Decimal, std::less<QString>,
                                        BlockBatch::Allocator<std::pair<const QString, Decimal>>>;
    std::optional<QStringList> associatedAccounts;
    std::optional<InterestDictionary> interestDictionary;
    OptionalDecimal debtPayment;
    OptionalDecimal minimumFee;
    OptionalDecimal overpayment;
    OptionalDecimal amountTowardsPrincipal;
    OptionalDecimal interestToDate;
    OptionalDecimal amountToDate;
    OptionalDecimal amountTowardsPrincipalToDate;
    OptionalDecimal overpaymentsToDate;
    OptionalDecimal escrowAmount;
    OptionalDecimal additionalFees;
    OptionalDecimal availableCredit;
    OptionalDecimal totalDebtsDelta;
    OptionalDecimal totalAvailableCreditDelta;
    OptionalInteger debt_order;
    OptionalColor debt_color;
    OptionalString icalString;
    OptionalString icalAmntString;
    OptionalColor debtPaymentColor;
    OptionalColor interestToDateColor;
    OptionalColor totalInterestToDateColor;
    OptionalColor amountTowardsPrincipalColor;
    OptionalColor amountTowardsPrincipalToDateColor;
    OptionalColor totalAmountTowardsPrincipalToDateColor;
    OptionalColor amountToDateColor;
    OptionalColor totalAmountToDateColor;
    OptionalColor dateColor;
    OptionalColor eventColor;

    // Added by the run.
    OptionalDecimal totalInterestToDate;
    OptionalDecimal totalAmountToDate;
    OptionalDecimal totalAmountTowardsPrincipalToDate;
    OptionalDecimal totalOverpaymentsToDate;
    OptionalDecimal initialBalance;
    OptionalDecimal percentOutstanding;
    OptionalDecimal totalDebts;
    OptionalDecimal totalAvailableCredit;
};

// Every debt row carries details: keep them this small.
static_assert(sizeof(ReportRowDetails) == 368);

// Every key is a member of the row or of its details; keys() gives the key order, which is the
// same for both (value, setValue, presentKeys and == do not tell the two apart).
struct ReportRow {
    // The record that acted (not a key): the run finds it again by identifier.
    ObjectId actor;

    // Written by the items.
    OptionalDay date;
    OptionalDay unmappedEventDate;
    OptionalString event;
    OptionalString originalEvent;
    OptionalString account;
    OptionalString entity;
    OptionalString nameLookup;
    OptionalDecimal amount;
    OptionalDecimal startBalance;
    OptionalDecimal finalBalance;
    OptionalDecimal accountStartBalance;
    OptionalDecimal accountFinalBalance;
    OptionalDecimal interest;
    OptionalDecimal interimBalance;
    OptionalColor amountColor;
    OptionalColor interestColor;
    OptionalBool isVisible;
    OptionalBool isDebt;
    OptionalBool isActiveDebt;
    OptionalBool isIncome;
    OptionalBool isExpense;
    OptionalBool isTransfer;
    OptionalBool isTransferWithdrawal;
    OptionalBool isTransferDeposit;
    OptionalBool isFunding;
    OptionalBool isBudget;
    OptionalBool isNotational;
    OptionalBool paidFromDebt;
    OptionalBool hasOverpayment;
    OptionalBool paidOff;

    // Added by the run.
    OptionalBool outOfMoney;
    OptionalDecimal totalDebtsCalculator;
    OptionalDecimal totalAvailableCreditCalculator;
    OptionalDecimal totalFunds;
    OptionalDecimal netWorth;
    DebtSnapshotRef debtSnapshot;
    OptionalInteger order;

    // The rare keys; a shared part with every key absent when the row has none of its own.
    const ReportRowDetails& details() const noexcept { return details_ ? *details_ : kNoDetails; }
    // The row's own details, made (every key absent) on first use.
    ReportRowDetails& editDetails() { return details_.edit(); }
    bool hasDetails() const noexcept { return static_cast<bool>(details_); }

    // Every key of a row, in key order.
    static const QStringList& keys();
    // The value under a key; null when absent or not a row key.
    Value value(const QString& key) const;
    // Sets a key from a value of its type; null clears it. False (nothing changed) for a key
    // that is not a row key or a value of the wrong type.
    bool setValue(const QString& key, const Value& value);
    // The keys that are present, in key order.
    QStringList presentKeys() const;

    bool operator==(const ReportRow&) const;

private:
    // Details copied from `from` (every key absent when null), from the thread's batch when
    // there is one; and their release.
    static ReportRowDetails* makeDetails(const ReportRowDetails* from);
    static void releaseDetails(ReportRowDetails* details) noexcept;

    // Owns the details or nothing; a copy copies them, a move takes them.
    class DetailsBox {
    public:
        DetailsBox() noexcept = default;
        DetailsBox(const DetailsBox& other) : p_(other.p_ ? makeDetails(other.p_) : nullptr) {}
        DetailsBox(DetailsBox&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
        DetailsBox& operator=(const DetailsBox& other) {
            if (this == &other) return *this;
            if (!other.p_)
                reset();
            else if (p_)
                *p_ = *other.p_;
            else
                p_ = makeDetails(other.p_);
            return *this;
        }
        DetailsBox& operator=(DetailsBox&& other) noexcept {
            if (this != &other) {
                reset();
                p_ = std::exchange(other.p_, nullptr);
            }
            return *this;
        }
        ~DetailsBox() { reset(); }

        explicit operator bool() const noexcept { return p_ != nullptr; }
        const ReportRowDetails& operator*() const noexcept { return *p_; }
        ReportRowDetails& edit() {
            if (!p_) p_ = makeDetails(nullptr);
            return *p_;
        }

    private:
        void reset() noexcept {
            if (p_) releaseDetails(std::exchange(p_, nullptr));
        }
        ReportRowDetails* p_ = nullptr;
    };

    static const ReportRowDetails kNoDetails;

    DetailsBox details_;
};

// Rows are most of the memory a run touches: keep them this small.
static_assert(sizeof(ReportRow) == 200);

using ReportRows = std::vector<ReportRow>;

// Colours as values: [red, green, blue, alpha], numbers in 0..1.
Value colorValue(const QColor& color);
std::optional<QColor> colorFromValue(const Value& value);

} // namespace vz
