// Salted password hashes (libsodium's memory-hard password hash, interactive limits), so that
// no password is ever kept in the clear.
// Any thread.
#pragma once

#include <string>
#include <string_view>

namespace vkt {

// The hash string of a password; empty when hashing failed (out of memory).
std::string HashPassword(std::string_view text);
// True when the text is the password the hash string was made from.
bool VerifyPassword(const std::string& hash, std::string_view text);
// Compares two secrets in a time that does not depend on where they differ.
bool EqualsConstantTime(std::string_view a, std::string_view b);

}  // namespace vkt
