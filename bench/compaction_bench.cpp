// Throughput of the compaction engine on a typical page corpus, against a plain
// copy of the same bytes, and its growth on the inputs that would make a
// pass-by-pass engine quadratic.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "compaction/compaction.h"

namespace {

using velqor::compaction::Compact;

// Windows-style pages: CR LF line ends, indentation in runs of spaces, strong and
// blockquote tags in the three replaced letter cases and with attributes, and
// Chinese text in UTF-8.
std::string TypicalCorpus(std::size_t size) {
  static constexpr std::string_view kWords[] = {
      "网页", "压缩", "工具", "文本",  "字节",   "标签", "段落", "内容", "中文", "测试",
      "data", "page", "the",  "value", "Velqor", "2026", "。",   "，",   "、",   "：",
  };
  static constexpr std::string_view kOpen[] = {
      "<strong>",
      "<STRONG>",
      "<Strong>",
      "<strong class=\"k\">",
      "<blockquote>",
      "<BLOCKQUOTE>",
      "<Blockquote>",
      "<blockquote cite=\"#a\">",
      "<p>",
      "<span class=\"t\">",
      "<a href=\"index.html\">",
      "<td>",
  };
  static constexpr std::string_view kClose[] = {
      "</strong>",     "</STRONG>",     "</Strong>", "</strong>", "</blockquote>", "</BLOCKQUOTE>",
      "</Blockquote>", "</blockquote>", "</p>",      "</span>",   "</a>",          "</td>",
  };
  std::mt19937 random(2026);
  std::string corpus;
  corpus.reserve(size + 256);
  corpus +=
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n</head>\r\n<body>\r\n";
  while (corpus.size() < size) {
    corpus.append(random() % 13, ' ');
    const std::size_t tag = random() % std::size(kOpen);
    corpus += kOpen[tag];
    const std::size_t words = 1 + random() % 12;
    for (std::size_t w = 0; w < words; ++w) {
      corpus += kWords[random() % std::size(kWords)];
      if (random() % 3 == 0) corpus += ' ';
    }
    corpus += kClose[tag];
    if (random() % 4 == 0) corpus += "<br>";
    corpus += "\r\n";
    if (random() % 8 == 0) corpus += "\r\n";
  }
  corpus.resize(size);
  return corpus;
}

std::string AdversarialReturns(std::size_t size) {
  std::string page = ">";
  while (page.size() + 2 <= size) page += "\r\n";
  return page;
}

std::string AdversarialSpaces(std::size_t size) { return std::string(size, ' '); }

std::string AdversarialTags(std::size_t size) {
  static constexpr std::string_view kForms[] = {"<sTrong>", "<strONG>", "<StRoNg>", "<bLockquote>",
                                                "<BlockQuote>"};
  std::string page;
  for (std::size_t i = 0; page.size() < size; ++i) page += kForms[i % std::size(kForms)];
  page.resize(size);
  return page;
}

// The page is copied in with the clock stopped: a caller that owns its page moves
// it into Compact, so the copy is the benchmark's own, not the engine's.
void RunCompact(benchmark::State& state, const std::string& input) {
  std::string page;
  page.reserve(input.size());
  for (auto _ : state) {
    state.PauseTiming();
    page.assign(input);
    state.ResumeTiming();
    page = Compact(std::move(page));
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

const std::string& Typical() {
  static const std::string corpus = TypicalCorpus(50u << 20);
  return corpus;
}

void BM_CompactTypical(benchmark::State& state) { RunCompact(state, Typical()); }

void BM_MemcpyTypical(benchmark::State& state) {
  const std::string& input = Typical();
  std::string copy(input.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), input.data(), input.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

template <std::string (*Make)(std::size_t)>
void BM_CompactAdversarial(benchmark::State& state) {
  const std::string input = Make(static_cast<std::size_t>(state.range(0)));
  RunCompact(state, input);
}

constexpr std::int64_t kN = 1 << 20;

}  // namespace

BENCHMARK(BM_CompactTypical)->Name("BM_Compact/typical")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyTypical)->Name("BM_Memcpy/typical")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CompactAdversarial, AdversarialReturns)
    ->Name("BM_Compact/adversarial_returns")
    ->Arg(kN)
    ->Arg(4 * kN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CompactAdversarial, AdversarialSpaces)
    ->Name("BM_Compact/adversarial_spaces")
    ->Arg(kN)
    ->Arg(4 * kN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CompactAdversarial, AdversarialTags)
    ->Name("BM_Compact/adversarial_tags")
    ->Arg(kN)
    ->Arg(4 * kN)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
