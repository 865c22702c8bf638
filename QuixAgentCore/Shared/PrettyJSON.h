#pragma once

// The indented JSON text shown to people (tool arguments in retained text,
// sections of a context preview). It is part of texts that are digested and
// compared by both programs, so its form is fixed:
//
//   - object members one per line in ascending byte order of their keys,
//     written "key" : value (a space on each side of the colon);
//   - array elements one per line;
//   - two spaces of indentation per level, a line feed between lines, no
//     trailing line feed; members and elements end with "," except the last;
//   - an empty object is {} and an empty array [], on one line;
//   - strings, numbers, true, false and null exactly as the canonical encoder
//     writes them ("/" not escaped).
//
// For example {"b":[1,{}],"a":"x/y"} is
//   {
//     "a" : "x/y",
//     "b" : [
//       1,
//       {}
//     ]
//   }

#include "Values/JSON.h"

#include <string>

namespace quix {

// Throws JSON::EncodingError for a NaN or an infinity anywhere in the value.
[[nodiscard]] std::string prettyPrintedJSON(const JSON& value);

} // namespace quix
