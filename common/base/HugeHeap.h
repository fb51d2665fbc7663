#pragma once
// Huge pages under the heap while a package index is loaded.
//
// Loading an index makes some hundred thousand small objects that are then
// read in no particular order: on 4 KiB pages the load takes a page fault
// for every page it fills (costly in a virtual machine) and the reads that
// follow miss the TLB. Where transparent huge pages are offered on request
// ("madvise" or "always"), the heap is grown in large steps and each new
// stretch is marked for huge pages before it is touched, the way glibc's
// own `glibc.malloc.hugetlb=1` tunable does it from the environment.
// Where they are not offered, nothing changes.
#include <cstddef>

namespace hugeheap {

// Grows the heap in steps of `step` bytes from now on (once per process;
// later calls only mark what has grown since).
void prepare(std::size_t step = std::size_t(64) << 20);
// Marks the heap grown since the last call for huge pages.
void advise();

}  // namespace hugeheap
