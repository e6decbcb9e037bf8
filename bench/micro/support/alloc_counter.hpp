// Counting allocator for micro-benchmarks. Linking vez::bench_alloc_counter
// replaces the global operator new/delete of the benchmark executable with
// versions that count every allocation, so a benchmark can show how many heap
// allocations one iteration of a hot path makes:
//
//   static void BM_Send(benchmark::State& state) {
//     ... set-up (allocations here are not counted) ...
//     vez::bench::AllocationCounter allocs;
//     for (auto _ : state) { ... }
//     allocs.report(state);   // counter "allocs/iter"
//   }
//
// Counts are process-wide (relaxed atomic), so run counted benchmarks
// single-threaded.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace vez::bench {

// Number of successful operator new calls (all forms) since program start.
std::uint64_t allocationCount();

class AllocationCounter {
 public:
  AllocationCounter() : start_(allocationCount()) {}

  std::uint64_t allocations() const { return allocationCount() - start_; }

  // Adds "allocs/iter": allocations since construction divided by iterations.
  void report(benchmark::State& state) const {
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(allocations()), benchmark::Counter::kAvgIterations);
  }

 private:
  std::uint64_t start_;
};

}  // namespace vez::bench
