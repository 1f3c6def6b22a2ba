#pragma once
// The explicit "clear this optional field" argument of a record's with… copy setters. An optional
// field has two setters, withX(value) and withX(cleared); a field that can never be absent has
// only withX(value). So "leave it as it is" is not calling the setter, and clearing is never an
// accident of passing an empty value.
//
//   state.withSettings(settings).withFinishedReferencePoints(cleared)

namespace quantorium {

struct Cleared {
  explicit constexpr Cleared() = default;
};
inline constexpr Cleared cleared{};

}  // namespace quantorium
