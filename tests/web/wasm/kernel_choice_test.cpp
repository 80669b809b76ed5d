// In the browser the engine runs the SSE2 kernel on WebAssembly SIMD; the AVX
// kernels must not even be part of the module.
#include <gtest/gtest.h>

#include "compaction/kernels.h"

namespace velqor::compaction::detail {
namespace {

TEST(WasmKernels, PicksSse2AndHasNoAvx) {
  EXPECT_EQ(Best(), Kernel::kSse2);
  EXPECT_TRUE(Available(Kernel::kScalar));
  EXPECT_TRUE(Available(Kernel::kSse2));
  EXPECT_FALSE(Available(Kernel::kAvx2));
  EXPECT_FALSE(Available(Kernel::kAvx512));
  EXPECT_FALSE(Available(Kernel::kAvx512Vbmi2));
  EXPECT_EQ(Compact("<Strong>a</STRONG>>\r\n\r\n   x"), "<b>a</b>>\tx");
}

}  // namespace
}  // namespace velqor::compaction::detail
