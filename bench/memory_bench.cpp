// The library allocator against raw mimalloc and glibc malloc, and the
// library's containers against the std::allocator ones.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comparison.h"
#include "qel/memory/allocation.h"
#include "qel/memory/containers.h"

extern "C" void* __libc_malloc(std::size_t size);  // glibc's own, whatever malloc resolves to
extern "C" void __libc_free(void* block);

namespace {

// Raw mimalloc from the copy the library already loaded: linking it into
// this program would replace the process's malloc with it.
struct RawMimalloc {
  using MallocFn = void* (*)(std::size_t);
  using FreeFn = void (*)(void*);
  MallocFn malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_DEFAULT, "mi_malloc"));
  FreeFn free = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "mi_free"));
};
const RawMimalloc g_mimalloc;

// A small working set per thread, so that every pair exercises the free
// lists rather than one hot block.
constexpr int kBlocks = 64;

template <class Allocate, class Release>
void PairsOf(benchmark::State& state, std::size_t size, Allocate allocate, Release release) {
  void* blocks[kBlocks];
  for (auto _ : state) {
    for (void*& block : blocks) {
      block = allocate(size);
      benchmark::DoNotOptimize(block);
    }
    for (void* block : blocks) release(block);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

void RegisterPairs(std::size_t size, const char* sizeName, int threads) {
  std::string name = std::string("malloc/free ") + sizeName + (threads > 1 ? " x" + std::to_string(threads) : "");
  const qel::bench::Comparison comparison{
      name,
      // Lambdas, so that each side's calls compile as a caller's would: the
      // inline facade inlined, the peers called through their entry points.
      {"qel::Malloc",
       [size](benchmark::State& s) {
         PairsOf(s, size, [](std::size_t n) { return qel::Malloc(n); }, [](void* p) { qel::Free(p); });
       }},
      {{"mi_malloc", 0.97,
        [size](benchmark::State& s) {
          PairsOf(s, size, [](std::size_t n) { return g_mimalloc.malloc(n); }, [](void* p) { g_mimalloc.free(p); });
        }},
       {"glibc malloc", 0.0,
        [size](benchmark::State& s) {
          PairsOf(s, size, [](std::size_t n) { return __libc_malloc(n); }, [](void* p) { __libc_free(p); });
        }}},
      [threads](benchmark::internal::Benchmark* b) {
        b->Threads(threads)->UseRealTime();
      }};
}

const bool g_pairsRegistered = [] {
  for (int threads : {1, 8}) {
    RegisterPairs(16, "16 B", threads);
    RegisterPairs(64, "64 B", threads);
    RegisterPairs(1024, "1 KiB", threads);
    RegisterPairs(64 * 1024, "64 KiB", threads);
  }
  return true;
}();

template <class VectorType>
void GrowVector(benchmark::State& state) {
  for (auto _ : state) {
    VectorType numbers;
    for (int i = 0; i < 10000; ++i) numbers.push_back(i);
    benchmark::DoNotOptimize(numbers.data());
  }
}

template <class StringType>
void GrowString(benchmark::State& state) {
  for (auto _ : state) {
    StringType text;
    for (int i = 0; i < 10000; ++i) text += "point cloud ";
    benchmark::DoNotOptimize(text.data());
  }
}

const qel::bench::Comparison g_vector{
    "Vector<int> growth to 10,000",
    {"qel::Vector", GrowVector<qel::Vector<int>>},
    {{"std::vector", 1.0, GrowVector<std::vector<int>>}}};

const qel::bench::Comparison g_string{
    "String growth to 120,000 chars",
    {"qel::String", GrowString<qel::String>},
    {{"std::string", 1.0, GrowString<std::string>}}};

}  // namespace
