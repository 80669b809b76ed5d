// The scanning kernels behind Compact, exposed so that the tests can hold every
// kernel this processor can run to the same results, not just the one Compact
// picks.
#pragma once

#include <string>

#include "compaction/compaction.h"

namespace velqor::compaction::detail {

enum class Kernel {
  kScalar,       // plain C++, runs everywhere
  kSse2,         // 16 bytes at a time; every x86-64 processor has it
  kAvx2,         // 32 bytes at a time; chosen at run time where the processor has it
  kAvx512,       // 64 bytes at a time (AVX512BW); likewise
  kAvx512Vbmi2,  // the same, and blocks whose changes lie inside them are squeezed
                 // whole with VBMI2's byte compress; likewise
};

// Whether this build and this processor can run `kernel`.
bool Available(Kernel kernel);

// The fastest available kernel.
Kernel Best();

// Compact with the given kernel, which must be available.
std::string CompactWith(Kernel kernel, std::string page, const Options& options);

}  // namespace velqor::compaction::detail
