// The checks and the fix-up a vehicle's downloaded report goes through before it is stored:
// the plausibility of its length words and the replacement of what must not be archived.
// Any thread (pure functions over the report's bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vkt {

// Report layout: sequence number (0), length word A (2), header length B (4), vehicle identity
// (6, 11 bytes), concealed code (41, 6 bytes); records from B on, type at +0, length at +3.
namespace report_layout {
inline constexpr size_t kLengthWord = 2;
inline constexpr size_t kHeaderLength = 4;
inline constexpr size_t kIdentity = 6;
inline constexpr size_t kIdentityLength = 11;
inline constexpr size_t kCode = 41;
inline constexpr size_t kCodeLength = 6;
}  // namespace report_layout

// Whether the length words agree with the n bytes that arrived.
bool ReportPlausible(std::span<const uint8_t> report);

// The identity as text: the factory number up to the first zero or control byte (the two bytes
// after it are binary); empty when the report is too short.
std::string ReportIdentity(std::span<const uint8_t> report);
// The same for an identity field as the register keeps it.
std::string IdentityText(std::span<const uint8_t> field);

// Overwrites the concealed code with "Y" bytes and disables a type 34 record of length 4 that
// follows a type 7 record at the header's end. Records beyond the data are left alone.
void FixUpReport(std::span<uint8_t> report);

}  // namespace vkt
