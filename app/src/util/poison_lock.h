// A mutex around a value that is poisoned when a holder leaves by an exception:
// the state may be half-changed then, so every later taker is refused for the
// life of the process instead of working on it.
#pragma once

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace mir {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Ends the step early: marks the lock poisoned when leaving by an exception.
    void unlock() {
      if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
      lock_.unlock();
    }

   private:
    friend class PoisonLock;
    Guard(PoisonLock* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  template <class... Args>
  explicit PoisonLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Waits for the lock; a poisoned lock is given back at once with its error text.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_) return err(std::string(kPoisonedLock));
    return Guard(this, std::move(l));
  }

  bool poisoned() const {
    std::lock_guard l(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;
};

}  // namespace mir
