#pragma once

// Random identifiers: host epochs, transfer ids and packet ids.

#include <string>

namespace quix {

// A fresh version-4 UUID in its standard text form: 36 characters, upper-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by hyphens. The 122
// random bits come from the operating system's cryptographic generator; when it
// fails the process cannot promise unique identities, so that aborts.
[[nodiscard]] std::string randomUUIDText();

} // namespace quix
