// Throughput of the compaction engine on a typical page corpus, against a plain
// copy of the same bytes, and its growth on the inputs that would make a
// pass-by-pass engine quadratic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.h"
#include "compaction/compaction.h"
#include "compaction/kernels.h"
#include "compaction/utf8_count.h"

namespace {

using velqor::compaction::Compact;

// The corpus's characters, in UTF-8 and in GBK: its GBK form is made from
// these, with no converter (Windows has no iconv).
struct Character {
  std::string_view utf8;
  std::string_view gbk;
};
constexpr Character kHanzi[] = {
    {"网", "\xCD\xF8"}, {"页", "\xD2\xB3"}, {"压", "\xD1\xB9"}, {"缩", "\xCB\xF5"},
    {"工", "\xB9\xA4"}, {"具", "\xBE\xDF"}, {"文", "\xCE\xC4"}, {"本", "\xB1\xBE"},
    {"字", "\xD7\xD6"}, {"节", "\xBD\xDA"}, {"标", "\xB1\xEA"}, {"签", "\xC7\xA9"},
    {"段", "\xB6\xCE"}, {"落", "\xC2\xE4"}, {"内", "\xC4\xDA"}, {"容", "\xC8\xDD"},
    {"中", "\xD6\xD0"}, {"的", "\xB5\xC4"}, {"是", "\xCA\xC7"}, {"在", "\xD4\xDA"},
    {"有", "\xD3\xD0"}, {"和", "\xBA\xCD"}, {"了", "\xC1\xCB"}, {"不", "\xB2\xBB"},
    {"这", "\xD5\xE2"}, {"为", "\xCE\xAA"}, {"上", "\xC9\xCF"}, {"个", "\xB8\xF6"},
    {"们", "\xC3\xC7"}, {"来", "\xC0\xB4"}, {"到", "\xB5\xBD"}, {"时", "\xCA\xB1"},
    {"大", "\xB4\xF3"}, {"地", "\xB5\xD8"}, {"说", "\xCB\xB5"}, {"要", "\xD2\xAA"},
    {"就", "\xBE\xCD"}, {"出", "\xB3\xF6"}, {"会", "\xBB\xE1"}};
constexpr Character kPunctuation[] = {
    {"，", "\xA3\xAC"}, {"、", "\xA1\xA2"}, {"：", "\xA3\xBA"}, {"；", "\xA3\xBB"}};
constexpr Character kFullStop = {"。", "\xA1\xA3"};

// Windows-style pages as an editor of the time leaves them, one after another:
// CR LF line ends, two spaces of indentation per nesting level, navigation lists
// and tables of short lines, paragraphs of Chinese text in UTF-8 with inline
// tags, now and then a blank line, and strong and blockquote tags in all three
// replaced letter cases and with attributes.
class PageWriter {
 public:
  explicit PageWriter(std::string& out) : out_(out) {}

  void Page() {
    Line(0, "<!DOCTYPE html>");
    Line(0, "<html>");
    Line(1, "<head>");
    Line(2, "<meta charset=\"utf-8\">");
    Line(2, "<title>" + Text(6, 14) + "</title>");
    Line(2, "<link rel=\"stylesheet\" href=\"/css/site.css\">");
    Line(1, "</head>");
    Line(1, "<body>");
    Line(2, "<div class=\"nav\">");
    Line(3, "<ul>");
    for (int i = Pick(5, 12); i > 0; --i) {
      Line(4, "<li><a href=\"/list/" + std::to_string(Pick(100, 999)) + ".html\">" + Text(2, 6) +
                  "</a></li>");
    }
    Line(3, "</ul>");
    Line(2, "</div>");
    Line(2, "<div class=\"content\">");
    for (int i = Pick(8, 30); i > 0; --i) Section();
    Line(2, "</div>");
    Line(2, "<div class=\"footer\">" + Text(8, 20) + "</div>");
    Line(1, "</body>");
    Line(0, "</html>");
  }

 private:
  void Section() {
    const int kind = Pick(0, 9);
    if (kind < 6) {
      Line(3, "<p>" + Paragraph() + "</p>");
    } else if (kind < 8) {
      Line(3, Pick(0, 3) == 0 ? "<h2>" + Text(4, 12) + "</h2>" : "<h3>" + Text(4, 12) + "</h3>");
      if (Pick(0, 2) == 0) out_ += "\r\n";
    } else if (kind == 8) {
      Line(3, Choose(kBlockquoteOpen));
      for (int i = Pick(1, 3); i > 0; --i) Line(4, "<p>" + Paragraph() + "</p>");
      Line(3, Choose(kBlockquoteClose));
    } else {
      Line(3, "<table class=\"data\">");
      for (int r = Pick(2, 8); r > 0; --r) {
        Line(4, "<tr>");
        for (int c = Pick(2, 5); c > 0; --c) Line(5, "<td>" + Text(1, 8) + "</td>");
        Line(4, "</tr>");
      }
      Line(3, "</table>");
    }
  }

  std::string Paragraph() {
    std::string text;
    for (int piece = Pick(1, 6); piece > 0; --piece) {
      text += Text(8, 40);
      switch (Pick(0, 7)) {
        case 0:
        case 1: {
          const std::size_t form = Index(std::size(kStrongOpen));
          text += std::string(kStrongOpen[form]) + Text(2, 8) + std::string(kStrongClose[form]);
          break;
        }
        case 2:
          text += "<a href=\"/article/" + std::to_string(Pick(1000, 9999)) + ".html\">" +
                  Text(2, 10) + "</a>";
          break;
        case 3:
          text += "<span class=\"note\">" + Text(2, 10) + "</span>";
          break;
        case 4:
          text += "<br>";
          break;
        default:
          break;
      }
    }
    return text + Text(4, 20) + std::string(kFullStop.utf8);
  }

  // Chinese characters with an occasional ASCII word or number among them.
  std::string Text(int least, int most) {
    std::string text;
    for (int i = Pick(least, most); i > 0; --i) {
      const int r = Pick(0, 19);
      if (r == 0) {
        text += kPunctuation[Index(std::size(kPunctuation))].utf8;
      } else if (r == 1) {
        text += " Velqor ";
      } else if (r == 2) {
        text += std::to_string(Pick(1, 2026));
      } else {
        text += kHanzi[Index(std::size(kHanzi))].utf8;
      }
    }
    return text;
  }

  void Line(int depth, const std::string& text) {
    out_.append(static_cast<std::size_t>(2 * depth), ' ');
    out_ += text;
    out_ += "\r\n";
  }

  template <std::size_t N>
  std::string Choose(const std::string_view (&forms)[N]) {
    return std::string(forms[Index(N)]);
  }

  int Pick(int least, int most) { return std::uniform_int_distribution<int>(least, most)(random_); }
  std::size_t Index(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }

  static constexpr std::string_view kStrongOpen[] = {"<strong>", "<STRONG>", "<Strong>",
                                                     "<strong class=\"key\">"};
  static constexpr std::string_view kStrongClose[] = {"</strong>", "</STRONG>", "</Strong>",
                                                      "</strong>"};
  static constexpr std::string_view kBlockquoteOpen[] = {
      "<blockquote>", "<BLOCKQUOTE>", "<Blockquote>", "<blockquote cite=\"/source.html\">"};
  static constexpr std::string_view kBlockquoteClose[] = {"</blockquote>", "</BLOCKQUOTE>",
                                                          "</Blockquote>", "</blockquote>"};

  std::string& out_;
  std::mt19937 random_{2026};
};

std::string TypicalCorpus(std::size_t size) {
  std::string corpus;
  corpus.reserve(size + (1u << 20));
  PageWriter writer(corpus);
  while (corpus.size() < size) writer.Page();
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
template <typename Engine>
void RunWith(benchmark::State& state, const std::string& input, Engine engine) {
  std::string page;
  page.reserve(input.size());
  for (auto _ : state) {
    state.PauseTiming();
    page.assign(input);
    state.ResumeTiming();
    page = engine(std::move(page));
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void RunCompact(benchmark::State& state, const std::string& input) {
  RunWith(state, input, [](std::string page) { return Compact(std::move(page)); });
}

const std::string& Typical() {
  static const std::string corpus = TypicalCorpus(50u << 20);
  return corpus;
}

void BM_CompactTypical(benchmark::State& state) { RunCompact(state, Typical()); }

// Each kernel this processor can run, on the same corpus, to see what each step
// of instruction set buys; Compact itself takes the last available one.
void BM_CompactTypicalWith(benchmark::State& state) {
  namespace detail = velqor::compaction::detail;
  const auto kernel = static_cast<detail::Kernel>(state.range(0));
  if (!detail::Available(kernel)) {
    state.SkipWithError("this processor cannot run the kernel");
    return;
  }
  RunWith(state, Typical(),
          [kernel](std::string page) { return detail::CompactWith(kernel, std::move(page), {}); });
}

// The same page compacted in parts, on up to `threads` threads; the page is
// cut as Compact's callers cut it (parts of at least 4 MB).
// The result stays in pieces, as a caller that writes them with one writev
// keeps it. Wall time, since the point is the second core.
void BM_CompactTypicalThreads(benchmark::State& state) {
  const velqor::compaction::Split split{static_cast<std::size_t>(state.range(0))};
  const std::string& input = Typical();
  std::string page;
  for (auto _ : state) {
    state.PauseTiming();
    page.assign(input);
    state.ResumeTiming();
    velqor::compaction::Compacted result =
        velqor::compaction::CompactInParts(std::move(page), {}, split);
    benchmark::DoNotOptimize(result.Pieces().data());
    state.PauseTiming();
    page = std::move(result).Take();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

// Counting characters, the other half of a compress command's work.
template <typename Count>
void RunCount(benchmark::State& state, const std::string& input, Count count) {
  for (auto _ : state) benchmark::DoNotOptimize(count(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

// The UTF-8 count with the kernel the benchmark's argument names.
void RunCountUtf8With(benchmark::State& state, const std::string& input) {
  namespace detail = velqor::compaction::detail;
  const auto kernel = static_cast<detail::CountKernel>(state.range(0));
  if (!detail::Runs(kernel, detail::Features::OfThisProcessor())) {
    state.SkipWithError("this processor cannot run the kernel");
    return;
  }
  RunCount(state, input,
           [kernel](const std::string& page) { return detail::CountUtf8With(kernel, page); });
}

void BM_CountUtf8Typical(benchmark::State& state) { RunCountUtf8With(state, Typical()); }

// A page four times the size of the caches' reach, as a 200 MB page is.
void BM_CountUtf8Large(benchmark::State& state) {
  static const std::string page = Typical() + Typical() + Typical() + Typical();
  RunCount(state, page, [](const std::string& p) { return velqor::compaction::CountUtf8(p); });
}

// The typical corpus in GBK (its Chinese text converted; the markup is ASCII
// either way), counted as a GBK locale counts it.
const std::string& TypicalGbk() {
  static const std::string gbk = [] {
    std::vector<Character> characters(std::begin(kHanzi), std::end(kHanzi));
    characters.insert(characters.end(), std::begin(kPunctuation), std::end(kPunctuation));
    characters.push_back(kFullStop);
    const std::string_view utf8 = Typical();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
      if (static_cast<unsigned char>(utf8[i]) < 0x80) {
        out += utf8[i++];
        continue;
      }
      const auto found =
          std::find_if(characters.begin(), characters.end(),
                       [&](const Character& c) { return utf8.substr(i, c.utf8.size()) == c.utf8; });
      if (found == characters.end()) {
        ++i;  // the corpus was cut in the middle of a character
        continue;
      }
      out += found->gbk;
      i += found->utf8.size();
    }
    return out;
  }();
  return gbk;
}

// A GBK page read under a UTF-8 locale, as Chinese pages often are: hardly a
// block is valid UTF-8, so the vector count keeps falling back on the exact
// rule. It must not be slower than that rule alone.
void BM_CountGbkAsUtf8(benchmark::State& state) { RunCountUtf8With(state, TypicalGbk()); }

void BM_CountGbk(benchmark::State& state) {
  const auto gbk = velqor::charset::NarrowCharset::Named("GBK");
  RunCount(state, TypicalGbk(), [&gbk](const std::string& page) { return gbk.Count(page); });
}

// A plain copy of the same bytes: what the figures above are held against.
void RunMemcpy(benchmark::State& state, const std::string& input) {
  std::string copy(input.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), input.data(), input.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void BM_MemcpyGbk(benchmark::State& state) { RunMemcpy(state, TypicalGbk()); }
void BM_MemcpyTypical(benchmark::State& state) { RunMemcpy(state, Typical()); }

template <std::string (*Make)(std::size_t)>
void BM_CompactAdversarial(benchmark::State& state) {
  const std::string input = Make(static_cast<std::size_t>(state.range(0)));
  RunCompact(state, input);
}

// Linear time means 4N takes about four times N. From 1 to 4 MiB the step also
// leaves a core's second-level cache on most machines, which alone costs a little;
// from 4 to 16 MiB only the engine's own growth shows.
constexpr std::int64_t kN = 1 << 20;

}  // namespace

BENCHMARK(BM_CompactTypical)->Name("BM_Compact/typical")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactTypicalWith)
    ->Name("BM_Compact/typical_kernel")
    ->ArgName("kernel")
    ->DenseRange(static_cast<int>(velqor::compaction::detail::Kernel::kScalar),
                 static_cast<int>(velqor::compaction::detail::Kernel::kAvx512Vbmi2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactTypicalThreads)
    ->Name("BM_Compact/typical_threads")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyTypical)->Name("BM_Memcpy/typical")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountUtf8Typical)
    ->Name("BM_Count/utf8_typical")
    ->ArgName("kernel")
    ->DenseRange(static_cast<int>(velqor::compaction::detail::CountKernel::kScalar),
                 static_cast<int>(velqor::compaction::detail::CountKernel::kAvx2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountUtf8Large)->Name("BM_Count/utf8_200MB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountGbk)->Name("BM_Count/gbk")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountGbkAsUtf8)
    ->Name("BM_Count/gbk_as_utf8")
    ->ArgName("kernel")
    ->DenseRange(static_cast<int>(velqor::compaction::detail::CountKernel::kScalar),
                 static_cast<int>(velqor::compaction::detail::CountKernel::kAvx2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyGbk)->Name("BM_Memcpy/gbk")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CompactAdversarial, AdversarialReturns)
    ->Name("BM_Compact/adversarial_returns")
    ->Arg(kN)
    ->Arg(4 * kN)
    ->Arg(16 * kN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CompactAdversarial, AdversarialSpaces)
    ->Name("BM_Compact/adversarial_spaces")
    ->Arg(kN)
    ->Arg(4 * kN)
    ->Arg(16 * kN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CompactAdversarial, AdversarialTags)
    ->Name("BM_Compact/adversarial_tags")
    ->Arg(kN)
    ->Arg(4 * kN)
    ->Arg(16 * kN)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
