#pragma once
// Work splitting for tile- and band-parallel loops. Native builds run the items on a shared
// worker pool; the web build (no threads) runs them in order on the calling thread. Callers
// must make each item independent so that both orders give the same result.

#include <cstddef>
#include <functional>

namespace tintwerk {

// Number of threads parallelFor may use (1 on the web build).
unsigned hardwareThreads();

// Caps the threads used by later parallelFor calls; 0 restores the default.
void setMaxThreads(unsigned n);
unsigned maxThreads();

// Runs fn(i) for every i in [0, count). Returns after all items finished.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& fn);

}  // namespace tintwerk
