/*
 * Holds a value of varying shape in one variant, with tolerant reads and converting writes.
 * Reading the wrong shape, an absent name or an index past the end gives an empty optional, false,
 * a null pointer or a shared empty constant. Objects are vectors of members sorted by name without
 * duplicates: object() establishes that order, set() preserves it, and find() needs it for its
 * binary search.
 */
#include "base/free_form.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace larkspire::base {
namespace {

// Fallbacks for the accessors that return references. They live as long as the program, so a
// failed lookup never returns a dangling reference.
const FreeForm kNullFreeForm;
const std::string kFreeFormNoText;
const std::vector<FreeForm> kFreeFormNoItems;
const std::vector<FreeFormMember> kFreeFormNoMembers;

// The first member not ordered before `name`.
std::vector<FreeFormMember>::const_iterator lower_member(const std::vector<FreeFormMember>& members,
                                                         std::string_view name) {
  return std::lower_bound(members.begin(), members.end(), name,
                          [](const FreeFormMember& m, std::string_view n) { return m.name < n; });
}

}  // namespace

FreeForm FreeForm::array(std::initializer_list<FreeForm> items) {
  FreeForm out;
  out.value_ = std::vector<FreeForm>(items);
  return out;
}

FreeForm FreeForm::object(std::initializer_list<FreeFormMember> members) {
  return object(std::vector<FreeFormMember>(members));
}

FreeForm FreeForm::object(std::vector<FreeFormMember> members) {
  // Sorted once rather than member by member, so a large object costs n log n.
  std::stable_sort(
      members.begin(), members.end(),
      [](const FreeFormMember& a, const FreeFormMember& b) { return a.name < b.name; });
  // The stable sort leaves equal names adjacent and in the order given, so the last one wins: a=1,
  // b=2, a=3 sorts to a=1, a=3, b=2 and is kept as a=3, b=2.
  std::vector<FreeFormMember> kept;
  kept.reserve(members.size());
  for (FreeFormMember& member : members) {
    if (!kept.empty() && kept.back().name == member.name) {
      kept.back().value = std::move(member.value);
    } else {
      kept.push_back(std::move(member));
    }
  }
  FreeForm out;
  out.value_ = std::move(kept);
  return out;
}

bool FreeForm::is_number() const {
  const Kind k = kind();
  return k == Kind::kSigned || k == Kind::kUnsigned || k == Kind::kDouble;
}

bool FreeForm::as_bool() const {
  const bool* value = std::get_if<bool>(&value_);
  return value != nullptr && *value;
}

// Converts between the integer forms only when the value fits: an unsigned 9223372036854775807 is
// returned, one more gives nothing. A double gives nothing, even 1.0.
std::optional<std::int64_t> FreeForm::to_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) {
    return *i;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&value_);
      u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> FreeForm::to_u64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&value_)) {
    return *u;
  }
  // The sign is tested before the cast, which would turn -1 into the largest unsigned value.
  if (const auto* i = std::get_if<std::int64_t>(&value_); i != nullptr && *i >= 0) {
    return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

// Large integers are rounded, as a double has 53 bits of precision: 9007199254740993 becomes
// 9007199254740992.
std::optional<double> FreeForm::to_double() const {
  switch (kind()) {
    case Kind::kSigned:
      return static_cast<double>(std::get<std::int64_t>(value_));
    case Kind::kUnsigned:
      return static_cast<double>(std::get<std::uint64_t>(value_));
    case Kind::kDouble:
      return std::get<double>(value_);
    default:
      return std::nullopt;
  }
}

const std::string& FreeForm::text() const {
  const auto* text = std::get_if<std::string>(&value_);
  return text != nullptr ? *text : kFreeFormNoText;
}

const std::vector<FreeForm>& FreeForm::items() const {
  const auto* items = std::get_if<std::vector<FreeForm>>(&value_);
  return items != nullptr ? *items : kFreeFormNoItems;
}

// Unlike the const overload, this one changes the value: anything that is not an array is
// discarded and replaced by an empty one, even if the caller only reads the result.
std::vector<FreeForm>& FreeForm::items() {
  if (!is_array()) {
    value_ = std::vector<FreeForm>();
  }
  return std::get<std::vector<FreeForm>>(value_);
}

// Goes through the mutable items(), so pushing onto an object drops its members.
void FreeForm::push_back(FreeForm item) { items().push_back(std::move(item)); }

const std::vector<FreeFormMember>& FreeForm::members() const {
  const auto* members = std::get_if<std::vector<FreeFormMember>>(&value_);
  return members != nullptr ? *members : kFreeFormNoMembers;
}

// Replaces the value of an existing name or inserts a new member in its sorted place. An insertion
// moves later members and may reallocate, so pointers and references obtained earlier from find()
// or operator[] must not be used afterwards.
void FreeForm::set(std::string_view name, FreeForm value) {
  if (!is_object()) {
    value_ = std::vector<FreeFormMember>();
  }
  auto& members = std::get<std::vector<FreeFormMember>>(value_);
  // lower_member() gives a const iterator; its offset is applied to begin() to get one that allows
  // writing.
  const auto at = members.begin() + (lower_member(members, name) - members.cbegin());
  if (at != members.end() && at->name == name) {
    at->value = std::move(value);
    return;
  }
  members.insert(at, FreeFormMember{std::string(name), std::move(value)});
}

const FreeForm* FreeForm::find(std::string_view name) const {
  const std::vector<FreeFormMember>& all = members();
  const auto at = lower_member(all, name);
  // lower_bound stops at the first name not less than the one sought, which may be a different
  // name, hence the equality test.
  return at != all.end() && at->name == name ? &at->value : nullptr;
}

// Counts elements or members; a text has size 0, whatever its length.
std::size_t FreeForm::size() const {
  switch (kind()) {
    case Kind::kArray:
      return items().size();
    case Kind::kObject:
      return members().size();
    default:
      return 0;
  }
}

// Absent names yield a shared constant, so nested lookups can be chained without checking each
// step. Use find() to tell an absent member from one that holds an equal value.
const FreeForm& FreeForm::operator[](std::string_view name) const {
  const FreeForm* found = find(name);
  return found != nullptr ? *found : kNullFreeForm;
}

const FreeForm& FreeForm::operator[](std::size_t index) const {
  const std::vector<FreeForm>& all = items();
  return index < all.size() ? all[index] : kNullFreeForm;
}

// Integers compare by value across the signed and unsigned forms: 5 equals 5 in either. -1 differs
// from the largest unsigned value because its to_u64() is empty.
bool operator==(const FreeForm& a, const FreeForm& b) {
  const bool a_integer =
      a.kind() == FreeForm::Kind::kSigned || a.kind() == FreeForm::Kind::kUnsigned;
  const bool b_integer =
      b.kind() == FreeForm::Kind::kSigned || b.kind() == FreeForm::Kind::kUnsigned;
  if (a_integer && b_integer) {
    // A negative value has no unsigned form and a value above int64 no signed one.
    return a.to_u64() == b.to_u64() && a.to_i64() == b.to_i64();
  }
  // The variant also compares which alternative is held, so the integer 1 and the double 1.0
  // differ.
  return a.value_ == b.value_;
}

}  // namespace larkspire::base
