#pragma once
// Recovery holds the recovery codes a phone gets when it pairs: ten codes of
// the form "abcde-fghjk" over 31 characters that cannot be misread (the
// digits 2 to 9 and the lower-case letters without i, l and o). The phone
// gets them once, in the pairing answer; the computer keeps only a salted
// SHA-256 of each in the phone's record, and a code later lets a phone take
// over that record (Pairing::recover, which also counts wrong codes). Each
// code works once.
// Pure apart from the random source; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/Random.hpp"

namespace vellacort::service::Recovery {

inline constexpr std::size_t count = 10;              // codes minted per pairing
inline constexpr std::int64_t maxFailures = 10;       // wrong codes a record takes by its id before refusing
inline constexpr std::int64_t maxBlindFailures = 10;  // wrong codes in a row without an id before the pause
inline constexpr std::int64_t blindPauseSeconds = 900;
inline constexpr std::string_view alphabet = "23456789abcdefghjkmnpqrstuvwxyz";

// mint gives `count` fresh codes, each five characters, "-", five more.
std::vector<std::string> mint(crypto::RandomSource& random = crypto::Random::system());

// normalise lower-cases `code` and drops every "-" and white space, so a
// code typed in capitals, without its dash or with spaces still matches.
std::string normalise(std::string_view code);

// hash gives the stored entry of `code` under `salt`: the salt, ":", and
// the SHA-256 of "<salt>|<normalised code>" as 64 lower-case hex digits.
std::string hash(std::string_view code, std::string_view salt);

// hashes gives one entry per code, in order, each under a fresh salt of 8
// random bytes written as 16 hex digits.
std::vector<std::string> hashes(const std::vector<std::string>& codes,
                                crypto::RandomSource& random = crypto::Random::system());

// match gives the index of the first entry `code` matches, or nothing.
// Entries without a salt and a digest around a colon are skipped.
std::optional<std::size_t> match(std::string_view code, const std::vector<std::string>& entries);

}  // namespace vellacort::service::Recovery
