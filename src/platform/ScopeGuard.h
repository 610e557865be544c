#pragma once
// Scope guards: the one way this code base runs clean-up when a scope ends, however it ends.
//
// - ScopeExit runs a callable on destruction unless dismissed. The callable must not throw
//   (it runs during unwinding); the destructor is noexcept.
// - FlagScope sets a value for the life of the scope and puts the previous one back:
//   re-entrancy flags ("recalculating"), counters, modes.
// - Bracket calls a begin member on an object for the life of the scope and the matching
//   end member when it ends; nothing for a null object. Named brackets of a class derive
//   from it (UndoGroupGuard, ContextLock, ...).
//
//   FlagScope recalculating(isRecalculating_, true);
//   auto restore = ScopeExit([&] { --depth_; });
//   class UndoGroupGuard
//       : public Bracket<UndoManager, &UndoManager::beginUndoGrouping, &UndoManager::endUndoGrouping> {
//       using Bracket::Bracket;
//   };

#include <type_traits>
#include <utility>

namespace vz {

template <class F> class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
    ~ScopeExit() noexcept {
        if (active_) f_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The clean-up will not run.
    void dismiss() noexcept { active_ = false; }

private:
    F f_;
    bool active_ = true;
};

template <class T> class [[nodiscard]] FlagScope {
public:
    FlagScope(T& target, T value) : target_(target), previous_(std::exchange(target, std::move(value))) {}
    ~FlagScope() noexcept { target_ = std::move(previous_); }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    T& target_;
    T previous_;
};

template <class T, auto Begin, auto End> class [[nodiscard]] Bracket {
public:
    explicit Bracket(T* target) : target_(target) {
        if (target_ != nullptr) (target_->*Begin)();
    }
    ~Bracket() {
        if (target_ != nullptr) (target_->*End)();
    }
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;

protected:
    T* target() const noexcept { return target_; }

private:
    T* target_;
};

} // namespace vz
