// Key derivation and sealing costs.
//
// derive_key runs Argon2id with four lanes; libargon2 hashes the lanes on
// their own threads. The plain variant reports the calling thread's CPU time
// (small when the lanes run elsewhere), the process_cpu variant the CPU time
// of all threads: with the lanes in parallel it is about four times the wall
// time, with them in series about equal to it.
#include <benchmark/benchmark.h>

#include "brisel/core/crypto.hpp"

namespace {

using namespace brisel::core;

void BM_DeriveKey(benchmark::State& state) {
  const std::array<std::uint8_t, kSaltLen> salt{};
  for (auto _ : state) {
    auto key = derive_key(bytes_of("correct horse battery staple"), salt);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeriveKey)->Name("BM_DeriveKey/process_cpu")->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Encrypt(benchmark::State& state) {
  const Key32 key = random_key();
  const auto plain = random_vector(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto sealed = encrypt_bytes(plain, key);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Encrypt)->Arg(1 << 10)->Arg(1 << 20);

void BM_Decrypt(benchmark::State& state) {
  const Key32 key = random_key();
  const auto sealed = *encrypt_bytes(random_vector(static_cast<std::size_t>(state.range(0))), key);
  for (auto _ : state) {
    auto plain = decrypt_bytes(sealed, key);
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Decrypt)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
