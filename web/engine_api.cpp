// The engine as the page's worker calls it: plain C functions over the
// module's memory, so the page needs nothing but the generated loader.
//
// The worker asks for a page of the file's size, fills the returned bytes in
// place, has them counted, compacts them in the same buffer and reads the
// result from there: a page is never copied inside the module.
#include "engine_api.h"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "compaction/compaction.h"
#include "compaction/report.h"
#include "pagefiles/pagefiles.h"

struct velqor_page {
  std::string bytes;
};

namespace {

// Texts handed out live here until the next call that returns one; the
// worker turns each into a JavaScript string at once.
std::string& LastText() {
  static std::string text;
  return text;
}

const char* Hand(std::string text) {
  LastText() = std::move(text);
  return LastText().c_str();
}

const char* CharsetName(int charset) { return charset == VELQOR_CHARSET_GBK ? "GBK" : "UTF-8"; }

}  // namespace

extern "C" {

velqor_page* velqor_page_new(size_t size) {
  // Without exceptions a failed allocation inside std::string would abort the
  // whole module; asking the allocator first turns a page too large for the
  // browser's memory into a null the page can explain. The freed block is
  // the one the string then gets.
  void* probe = std::malloc(size + 64);
  if (probe == nullptr) return nullptr;
  std::free(probe);
  auto* page = new (std::nothrow) velqor_page;
  if (page == nullptr) return nullptr;
  page->bytes.resize(size);
  return page;
}

void velqor_page_free(velqor_page* page) { delete page; }

unsigned char* velqor_page_data(velqor_page* page) {
  return reinterpret_cast<unsigned char*>(page->bytes.data());
}

size_t velqor_page_size(const velqor_page* page) { return page->bytes.size(); }

double velqor_page_length(const velqor_page* page, int charset) {
  try {
    const auto counter = velqor::pagefiles::NarrowCharset::Named(CharsetName(charset));
    return static_cast<double>(counter.Count(page->bytes));
  } catch (const std::invalid_argument&) {
    return -1;
  }
}

void velqor_page_compact(velqor_page* page) {
  page->bytes = velqor::compaction::Compact(std::move(page->bytes));
}

const char* velqor_size_text(double length) {
  return Hand(velqor::compaction::SizeText(static_cast<std::uint64_t>(length)));
}

const char* velqor_confirmation(double origLength, double compLength) {
  using velqor::compaction::DecimalText;
  return Hand(velqor::compaction::Confirmation(DecimalText(static_cast<std::uint64_t>(origLength)),
                                               DecimalText(static_cast<std::uint64_t>(compLength)))
                  .prompt);
}

const char* velqor_confirmation_title(void) {
  static const std::string title = velqor::compaction::Confirmation("1", "1").title;
  return title.c_str();
}

}  // extern "C"
