#include "compaction.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace velqor::compaction {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsFolded(std::string_view text, std::string_view lowerSought) {
  auto it = std::search(text.begin(), text.end(), lowerSought.begin(), lowerSought.end(),
                        [](char a, char b) { return LowerAscii(a) == b; });
  return it != text.end();
}

// ">" followed by CR LF pairs: drop every pair of the run.
std::string DropReturns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    out.push_back(c);
    if (c == '>') {
      while (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') i += 2;
    }
  }
  return out;
}

std::string SpacesToTabs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != ' ') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i < text.size() && text[i] == ' ') ++run, ++i;
    out.append(run / 3, '\t');
    out.append(run % 3, ' ');
  }
  return out;
}

// Tags never overlap each other (each starts with '<' and holds no other '<'),
// and the replacements cannot complete a new one, so one left-to-right scan
// over all six forms equals six ReplaceAll calls in a row.
std::string ReplaceTags(std::string_view text, std::string_view name,
                        std::string_view replacementName) {
  std::string upper(name), capital(name);
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
  const std::array<std::string, 3> forms{std::string(name), upper, capital};

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      std::size_t p = i + 1;
      bool closing = p < text.size() && text[p] == '/';
      if (closing) ++p;
      bool matched = false;
      for (const auto& form : forms) {
        if (text.substr(p).starts_with(form) && p + form.size() < text.size() &&
            text[p + form.size()] == '>') {
          out += closing ? "</" : "<";
          out += replacementName;
          out += '>';
          i = p + form.size() + 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

std::string Compact(std::string page, const Options& options) {
  if (options.returns) page = DropReturns(page);
  if (options.spaces2Tab) page = SpacesToTabs(page);
  if (options.strongs && ContainsFolded(page, "<strong>")) page = ReplaceTags(page, "strong", "b");
  if (options.blockquotes && ContainsFolded(page, "<blockquote>"))
    page = ReplaceTags(page, "blockquote", "ul");
  return page;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(find, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + find.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool Contains(std::string_view text, std::string_view sought) {
  return text.find(sought) != std::string_view::npos;
}

}  // namespace velqor::compaction
