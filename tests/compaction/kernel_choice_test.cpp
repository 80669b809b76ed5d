// The kernel picked for processors other than the one the tests run on: a
// kernel whose instructions the processor lacks would end the program with an
// illegal instruction on exactly the machines nobody tested on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compaction/kernels.h"

namespace velqor::compaction::detail {
namespace {

struct ChoiceCase {
  std::string name;
  Features features;
  Kernel expected;
};

std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) { return out << c.name; }

Features Make(std::initializer_list<bool Features::*> flags) {
  Features f;
  for (bool Features::*flag : flags) f.*flag = true;
  return f;
}

constexpr auto kSse2 = &Features::sse2;
constexpr auto kAvx2 = &Features::avx2;
constexpr auto kF = &Features::avx512f;
constexpr auto kBw = &Features::avx512bw;
constexpr auto kVbmi2 = &Features::avx512vbmi2;
constexpr auto kBmi1 = &Features::bmi1;
constexpr auto kBmi2 = &Features::bmi2;
constexpr auto kPopcnt = &Features::popcnt;

class KernelChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(KernelChoice, PicksTheFastestTheProcessorRuns) {
#if !(defined(__x86_64__) || defined(_M_X64))
  GTEST_SKIP() << "the x86 kernels are not built for this processor";
#endif
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(Choose(c.features), c.expected);
  EXPECT_TRUE(Runs(Choose(c.features), c.features));
}

INSTANTIATE_TEST_SUITE_P(
    FeatureSets, KernelChoice,
    testing::Values(
        ChoiceCase{"Nothing", {}, Kernel::kScalar},
        ChoiceCase{"Sse2Only", Make({kSse2}), Kernel::kSse2},
        ChoiceCase{"Avx2", Make({kSse2, kAvx2, kBmi1, kBmi2, kPopcnt}), Kernel::kAvx2},
        // Processors sold before AVX2 (Sandy Bridge) and Atom-class cores.
        ChoiceCase{"PopcntWithoutAvx2", Make({kSse2, kPopcnt}), Kernel::kSse2},
        ChoiceCase{"Avx512BwWithoutVbmi2",  // Skylake-SP, Cascade Lake
                   Make({kSse2, kAvx2, kF, kBw, kBmi1, kBmi2, kPopcnt}), Kernel::kAvx512},
        ChoiceCase{"Vbmi2", Make({kSse2, kAvx2, kF, kBw, kVbmi2, kBmi1, kBmi2, kPopcnt}),
                   Kernel::kAvx512Vbmi2},
        ChoiceCase{"Vbmi2WithoutBmi2", Make({kSse2, kAvx2, kF, kBw, kVbmi2, kBmi1, kPopcnt}),
                   Kernel::kAvx512},
        // Every kernel that squeezes whole blocks counts bits with POPCNT.
        ChoiceCase{"Vbmi2WithoutPopcnt", Make({kSse2, kAvx2, kF, kBw, kVbmi2, kBmi1, kBmi2}),
                   Kernel::kSse2},
        ChoiceCase{"Vbmi2WithoutBw",  // no such processor, but the flags can say so
                   Make({kSse2, kAvx2, kF, kVbmi2, kBmi1, kBmi2, kPopcnt}), Kernel::kAvx2},
        ChoiceCase{"BwWithoutFoundation", Make({kSse2, kAvx2, kBw, kPopcnt}), Kernel::kAvx2},
        ChoiceCase{"Avx2WithoutPopcnt", Make({kSse2, kAvx2}), Kernel::kSse2},
        // A hypervisor may hide AVX2 while passing AVX-512 flags through.
        ChoiceCase{"Avx512WithoutAvx2", Make({kSse2, kF, kBw, kPopcnt}), Kernel::kAvx512},
        ChoiceCase{"Avx2WithoutSse2", Make({kAvx2, kPopcnt}), Kernel::kAvx2}),
    [](const testing::TestParamInfo<ChoiceCase>& row) { return row.param.name; });

// Every kernel refused for a processor that lacks any one of the features it
// was built for, whatever else the processor has.
TEST(KernelChoice, NoKernelRunsWithoutEachOfItsFeatures) {
  struct Needs {
    Kernel kernel;
    std::vector<bool Features::*> features;
  };
  const std::vector<Needs> table = {
      {Kernel::kSse2, {kSse2}},
      {Kernel::kAvx2, {kAvx2, kPopcnt}},
      {Kernel::kAvx512, {kF, kBw, kPopcnt}},
      {Kernel::kAvx512Vbmi2, {kF, kBw, kVbmi2, kBmi1, kBmi2, kPopcnt}},
  };
  const Features all = Make({kSse2, kAvx2, kF, kBw, kVbmi2, kBmi1, kBmi2, kPopcnt});
  for (const Needs& needs : table) {
    for (bool Features::*missing : needs.features) {
      Features f = all;
      f.*missing = false;
      EXPECT_FALSE(Runs(needs.kernel, f)) << "kernel " << static_cast<int>(needs.kernel);
      EXPECT_NE(Choose(f), needs.kernel) << "kernel " << static_cast<int>(needs.kernel);
    }
  }
  EXPECT_TRUE(Runs(Kernel::kScalar, Features{}));
}

// This processor's own answer goes through the same function.
TEST(KernelChoice, ThisProcessor) {
  EXPECT_EQ(Best(), Choose(Features::OfThisProcessor()));
  EXPECT_TRUE(Available(Best()));
}

// The engine sees every feature the processor has, as Linux lists them in the
// file VELQOR_TEST_CPUINFO names (/proc/cpuinfo; Z:\proc\cpuinfo under Wine): a
// system that hid one from programs would leave kernels untested, and slow.
TEST(KernelChoice, SeesEveryFeatureTheProcessorHas) {
  const char* path = std::getenv("VELQOR_TEST_CPUINFO");
  if (!path) GTEST_SKIP() << "VELQOR_TEST_CPUINFO names no processor description";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  std::string line;
  while (std::getline(in, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << path << " describes no x86 processor";
  std::istringstream words(line.substr(line.find(':') + 1));
  const std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
  const struct {
    const char* flag;
    bool Features::*feature;
  } kFlags[] = {{"sse2", kSse2}, {"avx2", kAvx2}, {"avx512f", kF},          {"avx512bw", kBw},
                {"bmi1", kBmi1}, {"bmi2", kBmi2}, {"avx512_vbmi2", kVbmi2}, {"popcnt", kPopcnt}};
  const Features& seen = Features::OfThisProcessor();
  for (const auto& f : kFlags) EXPECT_EQ(seen.*f.feature, flags.count(f.flag) == 1) << f.flag;
}

}  // namespace
}  // namespace velqor::compaction::detail
