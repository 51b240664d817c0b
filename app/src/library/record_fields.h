// Compact field types of `Record`: a library holds one record per shot, so a
// field's size is paid 100,000 times and more.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace mir {

// A shot's id as a text. An id of up to 16 bytes (the program's own are 16
// lower-case hex digits, one more than a std::string holds without a heap
// block) is kept in the record itself; a longer one (an older version's or
// an imported library's) in a block of its own. Reads and compares as a text.
class ShotId {
 public:
  ShotId() = default;
  ShotId(std::string_view text) { assign(text); }                       // NOLINT: assigned from texts throughout
  ShotId(const std::string& text) : ShotId(std::string_view(text)) {}  // NOLINT
  ShotId(const char* text) : ShotId(std::string_view(text)) {}         // NOLINT
  ShotId(const ShotId& o) : ShotId(o.view()) {}
  ShotId(ShotId&& o) noexcept : u_(o.u_), len_(o.len_) { o.len_ = 0; }
  ShotId& operator=(const ShotId& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  ShotId& operator=(ShotId&& o) noexcept {
    if (this != &o) {
      release();
      u_ = o.u_;
      len_ = o.len_;
      o.len_ = 0;
    }
    return *this;
  }
  ~ShotId() { release(); }

  std::string_view view() const {
    return len_ == kHeap ? std::string_view(*u_.heap) : std::string_view(u_.text, len_);
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }  // NOLINT
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return len_ == 0; }
  std::string substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return std::string(view().substr(pos, n));
  }

  bool operator==(const ShotId& o) const { return view() == o.view(); }
  bool operator==(std::string_view o) const { return view() == o; }
  bool operator==(const std::string& o) const { return view() == o; }
  bool operator==(const char* o) const { return view() == o; }
  std::strong_ordering operator<=>(const ShotId& o) const { return view() <=> o.view(); }
  std::strong_ordering operator<=>(std::string_view o) const { return view() <=> o; }

 private:
  static constexpr std::size_t kInline = 16;
  static constexpr std::uint8_t kHeap = 255;
  void assign(std::string_view text) {
    // The new value is made before the old is let go: `text` may be a view of it.
    if (text.size() <= kInline) {
      char copy[kInline];
      std::memcpy(copy, text.data(), text.size());
      release();
      std::memcpy(u_.text, copy, text.size());
      len_ = static_cast<std::uint8_t>(text.size());
    } else {
      auto* heap = new std::string(text);
      release();
      u_.heap = heap;
      len_ = kHeap;
    }
  }
  void release() {
    if (len_ == kHeap) delete u_.heap;
    len_ = 0;
  }
  union {
    char text[kInline];
    std::string* heap;
  } u_{};
  std::uint8_t len_ = 0;  // the inline length, or kHeap
};

inline std::string operator+(const ShotId& a, std::string_view b) { return a.str().append(b); }
inline std::string operator+(std::string_view a, const ShotId& b) { return std::string(a).append(b.view()); }
inline std::ostream& operator<<(std::ostream& out, const ShotId& id) { return out << id.view(); }

// A shot's sha256 as its text: 64 lower-case hex digits are held as their 32
// bytes (no heap block); any other text (an empty one, an old index's odd
// value) is held as it is, so that the text always reads back unchanged.
class Digest {
 public:
  Digest() = default;
  Digest(std::string_view text);  // NOLINT: assigned from texts throughout
  Digest(const std::string& text) : Digest(std::string_view(text)) {}  // NOLINT
  Digest(const char* text) : Digest(std::string_view(text)) {}         // NOLINT

  std::string str() const;
  bool empty() const;
  std::size_t size() const;
  // What the digest index hashes and compares: the 32 bytes or the text, and
  // which of the two, so that a text can never match a packed digest.
  std::string_view key() const;
  bool packed() const { return v_.index() == 1; }

  bool operator==(const Digest&) const = default;

 private:
  std::variant<std::string, std::array<std::uint8_t, 32>> v_;
};

// An optional text that most shots lack (the exported text file, the
// recognition's error): one pointer while absent instead of an optional
// string's 40 bytes. Reads like `std::optional<std::string>`.
class RareText {
 public:
  RareText() = default;
  RareText(std::nullopt_t) {}  // NOLINT
  RareText(std::string text) : p_(std::make_unique<std::string>(std::move(text))) {}  // NOLINT
  RareText(const char* text) : RareText(std::string(text)) {}                        // NOLINT
  RareText(const std::optional<std::string>& text) {                                 // NOLINT
    if (text) p_ = std::make_unique<std::string>(*text);
  }
  RareText(const RareText& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
  RareText(RareText&&) noexcept = default;
  RareText& operator=(const RareText& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr;
    return *this;
  }
  RareText& operator=(RareText&&) noexcept = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *p_; }
  std::string& operator*() { return *p_; }
  const std::string* operator->() const { return p_.get(); }
  std::string* operator->() { return p_.get(); }
  const std::string& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  std::string value_or(std::string_view other) const { return p_ ? *p_ : std::string(other); }
  void reset() { p_.reset(); }
  std::string& emplace(std::string_view text) {
    p_ = std::make_unique<std::string>(text);
    return *p_;
  }
  std::optional<std::string> optional() const {
    return p_ ? std::optional<std::string>(*p_) : std::nullopt;
  }
  operator std::optional<std::string>() const { return optional(); }  // NOLINT

  bool operator==(const RareText& o) const { return p_ ? o.p_ && *p_ == *o.p_ : !o.p_; }
  bool operator==(std::nullopt_t) const { return !p_; }
  bool operator==(const std::optional<std::string>& o) const { return p_ ? o && *p_ == *o : !o; }
  bool operator==(const std::string& text) const { return p_ && *p_ == text; }
  bool operator==(const char* text) const { return p_ && *p_ == text; }

 private:
  std::unique_ptr<std::string> p_;
};

// A list that most shots leave empty (their folders, their tags): one pointer
// while empty instead of a vector's 24 bytes. Reads like the vector it holds;
// becomes empty again (no block) when its last item is taken out.
template <class T>
class RareList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  RareList() = default;
  RareList(std::vector<T> items) { assign(std::move(items)); }  // NOLINT
  RareList(std::initializer_list<T> items) : RareList(std::vector<T>(items)) {}
  RareList(const RareList& o) : RareList(o.vector()) {}
  RareList(RareList&&) noexcept = default;
  RareList& operator=(const RareList& o) {
    if (this != &o) assign(o.vector());
    return *this;
  }
  RareList& operator=(RareList&&) noexcept = default;
  RareList& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  RareList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  bool empty() const { return !p_; }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  T* begin() { return p_ ? p_->data() : nullptr; }
  T* end() { return begin() + size(); }
  const T* begin() const { return p_ ? p_->data() : nullptr; }
  const T* end() const { return begin() + size(); }
  T& operator[](std::size_t i) { return (*p_)[i]; }
  const T& operator[](std::size_t i) const { return (*p_)[i]; }

  void push_back(T item) { items().push_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return items().emplace_back(std::forward<Args>(args)...);
  }
  void clear() { p_.reset(); }
  // std::erase_if for the list; how many were taken out.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    if (!p_) return 0;
    const std::size_t n = std::erase_if(*p_, pred);
    if (p_->empty()) p_.reset();
    return n;
  }
  std::size_t erase(const T& item) {
    return erase_if([&](const T& x) { return x == item; });
  }

  std::vector<T> vector() const { return p_ ? *p_ : std::vector<T>{}; }
  operator std::vector<T>() const { return vector(); }  // NOLINT

  bool operator==(const RareList& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
  bool operator==(const std::vector<T>& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

 private:
  std::vector<T>& items() {
    if (!p_) p_ = std::make_unique<std::vector<T>>();
    return *p_;
  }
  void assign(std::vector<T> items) {
    if (items.empty()) {
      p_.reset();
    } else {
      p_ = std::make_unique<std::vector<T>>(std::move(items));
    }
  }
  std::unique_ptr<std::vector<T>> p_;
};

}  // namespace mir

template <>
struct fmt::formatter<mir::ShotId> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const mir::ShotId& id, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.view(), ctx);
  }
};
