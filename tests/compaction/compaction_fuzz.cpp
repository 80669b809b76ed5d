// libFuzzer target: the engine, with every kernel this processor runs, against
// the literal sweeps. The first byte picks the options and whether the rest is
// taken as raw bytes or as choices among the pieces that matter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "compaction/compaction.h"
#include "compaction/kernels.h"
#include "literal_reference.h"
#include "pieces.h"

namespace {

using namespace velqor::compaction;

void Check(const std::string& page, const Options& options) {
  const std::string expected = literal::Compact(page, options);
  for (detail::Kernel kernel :
       {detail::Kernel::kScalar, detail::Kernel::kSse2, detail::Kernel::kAvx2,
        detail::Kernel::kAvx512, detail::Kernel::kAvx512Vbmi2}) {
    if (!detail::Available(kernel)) continue;
    if (detail::CompactWith(kernel, page, options) != expected) {
      std::fprintf(stderr, "kernel %d differs on \"%s\"\n", static_cast<int>(kernel),
                   testing_pieces::Escaped(page).c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string page =
      (control & 0x10u) != 0 ? testing_pieces::FromPieces(rest)
                             : std::string(reinterpret_cast<const char*>(rest.data()), rest.size());
  Check(page, testing_pieces::OptionsFromBits(control));
  return 0;
}
