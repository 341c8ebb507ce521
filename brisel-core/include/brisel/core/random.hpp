#pragma once
// The operating system's random source for callers that answer its failure
// themselves (core::random_bytes ends the process instead).
#include <cstdint>
#include <span>

namespace brisel::core {

// False when the buffer could not be filled; its contents are then unusable.
bool try_random_bytes(std::span<std::uint8_t> out);

// The same source for bytes that are never secret (record ids, nonces),
// served from a pool of each thread; keys and salts take random_bytes. A
// failure ends the process, as random_bytes does.
void public_random_bytes(std::span<std::uint8_t> out);

}  // namespace brisel::core
