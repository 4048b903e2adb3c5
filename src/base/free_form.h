// Free-form JSON values the agent builds and carries without a record type of their own:
// snapshot data, the parameters of a remote action and its result. Object members are kept
// once each, in byte order of their names, which is the order they are written in; integers
// stay signed or unsigned as given.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace larkspire::base {

struct FreeFormMember;

class FreeForm {
 public:
  // In the order of the alternatives held.
  enum class Kind : std::uint8_t {
    kNull,
    kBool,
    kSigned,
    kUnsigned,
    kDouble,
    kString,
    kArray,
    kObject
  };

  FreeForm() = default;  // null
  // Implicit, so that members and items read as the values they hold.
  // NOLINTBEGIN(google-explicit-constructor)
  FreeForm(std::nullptr_t);
  FreeForm(bool value);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  FreeForm(T value);
  FreeForm(double value);
  FreeForm(std::string text);
  FreeForm(std::string_view text);
  FreeForm(const char* text);
  // NOLINTEND(google-explicit-constructor)

  static FreeForm array(std::initializer_list<FreeForm> items = {});
  // A repeated name keeps its last value.
  static FreeForm object(std::initializer_list<FreeFormMember> members = {});
  static FreeForm object(std::vector<FreeFormMember> members);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(value_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::kNull; }
  [[nodiscard]] bool is_string() const { return kind() == Kind::kString; }
  [[nodiscard]] bool is_array() const { return kind() == Kind::kArray; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::kObject; }
  [[nodiscard]] bool is_number() const;

  // kBool only; false otherwise.
  [[nodiscard]] bool as_bool() const;
  // Integers (signed or unsigned) whose value fits; nothing for every other value.
  [[nodiscard]] std::optional<std::int64_t> to_i64() const;
  [[nodiscard]] std::optional<std::uint64_t> to_u64() const;
  // Any number; nothing for every other value.
  [[nodiscard]] std::optional<double> to_double() const;
  // kString: the text; empty for every other kind.
  [[nodiscard]] const std::string& text() const;

  // kArray: the elements; empty for every other kind. The mutable form makes the value an
  // empty array first when it is not one.
  [[nodiscard]] const std::vector<FreeForm>& items() const;
  std::vector<FreeForm>& items();
  void push_back(FreeForm item);
  // kObject: the members in byte order of their names; empty for every other kind.
  [[nodiscard]] const std::vector<FreeFormMember>& members() const;
  // Sets one member, replacing a value of the same name; the value becomes an object first
  // when it is not one.
  void set(std::string_view name, FreeForm value);
  // The member `name`, or nothing when absent or when this is not an object.
  [[nodiscard]] const FreeForm* find(std::string_view name) const;
  // Elements of an array or members of an object; 0 for every other kind.
  [[nodiscard]] std::size_t size() const;

  // Lookups for reading: the member or element, or null when there is none.
  const FreeForm& operator[](std::string_view name) const;
  const FreeForm& operator[](std::size_t index) const;

  // Equal when written the same: integers compare by value whether signed or unsigned.
  friend bool operator==(const FreeForm& a, const FreeForm& b);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
               std::vector<FreeForm>, std::vector<FreeFormMember>>
      value_;
};

struct FreeFormMember {
  std::string name;
  FreeForm value;

  friend bool operator==(const FreeFormMember&, const FreeFormMember&) = default;
};

// Defined here, where the member type is complete: the held vector of members needs it.
inline FreeForm::FreeForm(std::nullptr_t) {}
inline FreeForm::FreeForm(bool value) : value_(value) {}
template <std::integral T>
  requires(!std::same_as<T, bool>)
FreeForm::FreeForm(T value) {
  if constexpr (std::signed_integral<T>) {
    value_ = static_cast<std::int64_t>(value);
  } else {
    value_ = static_cast<std::uint64_t>(value);
  }
}
inline FreeForm::FreeForm(double value) : value_(value) {}
inline FreeForm::FreeForm(std::string text) : value_(std::move(text)) {}
inline FreeForm::FreeForm(std::string_view text) : value_(std::string(text)) {}
inline FreeForm::FreeForm(const char* text) : value_(std::string(text)) {}

}  // namespace larkspire::base
