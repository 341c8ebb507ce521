#pragma once
// Reuse of Argon2's memory (64 MiB a derivation) within one command.

namespace brisel::core {

// While one lives (on any thread), the memory of a finished derivation is
// kept mapped for the next derivation of the same size rather than unmapped,
// so that a command deriving several keys in a row (an unlock: the password
// check and the key-encryption key at once, then the field key) faults in
// and zeroes fresh memory only for the derivations that run at once. The
// memory is wiped, as always, when its derivation ends; the last of these
// to end unmaps whatever is kept. At most two blocks are kept.
class KeptDerivationMemory {
 public:
  KeptDerivationMemory();
  ~KeptDerivationMemory();
  KeptDerivationMemory(const KeptDerivationMemory&) = delete;
  KeptDerivationMemory& operator=(const KeptDerivationMemory&) = delete;
};

}  // namespace brisel::core
