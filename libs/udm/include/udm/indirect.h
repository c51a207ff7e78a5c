// An optional value kept on the heap: the optional interface with value semantics (copies are
// deep), for large records that would otherwise make every element of a list as large as they.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace udm {

// Wraps one owning pointer whose null state means empty. Copies and assignments from a T or an
// optional allocate a fresh T, so two wrappers never share one, while moves between wrappers only
// hand the pointer over.
template <typename T>
class Indirect {
 public:
  using value_type = T;

  Indirect() = default;
  Indirect(std::nullopt_t) {}
  Indirect(const T& v) : p_(std::make_unique<T>(v)) {}
  Indirect(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  Indirect(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
  Indirect(std::optional<T>&& v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
  Indirect(const Indirect& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  // Leaves the source empty, unlike std::optional, whose moved-from object still holds a value.
  Indirect(Indirect&&) noexcept = default;

  Indirect& operator=(const Indirect& o) {
    // Self-assignment keeps the same heap object. Otherwise the copy is built before the old value
    // is freed, so a throwing copy leaves the old value in place.
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Indirect& operator=(Indirect&&) noexcept = default;
  Indirect& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  Indirect& operator=(const T& v) {
    // Replaces the heap object instead of assigning into it, so earlier references to the value
    // dangle.
    p_ = std::make_unique<T>(v);
    return *this;
  }
  Indirect& operator=(T&& v) {
    p_ = std::make_unique<T>(std::move(v));
    return *this;
  }
  Indirect& operator=(const std::optional<T>& v) {
    p_ = v ? std::make_unique<T>(*v) : nullptr;
    return *this;
  }
  Indirect& operator=(std::optional<T>&& v) {
    p_ = v ? std::make_unique<T>(std::move(*v)) : nullptr;
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }

  T& operator*() {
    assert(p_);
    return *p_;
  }
  const T& operator*() const {
    assert(p_);
    return *p_;
  }
  T* operator->() {
    assert(p_);
    return p_.get();
  }
  const T* operator->() const {
    assert(p_);
    return p_.get();
  }
  // Needs a value present: emptiness is caught only by the assert in operator*, not by an
  // exception as with std::optional.
  T& value() { return **this; }
  const T& value() const { return **this; }
  T value_or(T fallback) const { return p_ ? *p_ : std::move(fallback); }

  template <typename... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() { p_.reset(); }

  friend bool operator==(const Indirect& a, const Indirect& b) {
    // Two empties are equal, one empty and one filled are not; past this line both pointers are
    // set.
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const Indirect& a, std::nullopt_t) { return !a.p_; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace udm
