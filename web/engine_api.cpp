// The engine as the page's worker calls it: plain C functions over the
// module's memory, so the page needs nothing but the generated loader.
//
// The worker asks for a page of the file's size, fills the returned bytes in
// place, has them counted, compacts them in the same buffer and reads the
// result from there: a page is never copied inside the module.
#include "engine_api.h"

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "charset/charset.h"
#include "charset/counted_compaction.h"
#include "charset/gbk_table.h"
#include "compaction/compaction.h"
#include "compaction/report.h"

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

const velqor::charset::NarrowCharset& Charset(int charset) {
  static const auto utf8 = velqor::charset::NarrowCharset::Named("UTF-8");
  static const auto gbk = velqor::charset::NarrowCharset::Named("GBK");
  return charset == VELQOR_CHARSET_GBK ? gbk : utf8;
}

}  // namespace

extern "C" {

velqor_page* velqor_page_new(size_t size) {
  // A page too large for the memory the browser grants is a null the page
  // can explain, not an abort of the whole module.
  try {
    auto page = std::make_unique<velqor_page>();
    page->bytes.resize(size);
    return page.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void velqor_page_free(velqor_page* page) { delete page; }

unsigned char* velqor_page_data(velqor_page* page) {
  return reinterpret_cast<unsigned char*>(page->bytes.data());
}

size_t velqor_page_size(const velqor_page* page) { return page->bytes.size(); }

double velqor_page_length(const velqor_page* page, int charset) {
  // GBK by glibc's table, which the desktop tools count with; UTF-8 by the
  // engine's own counter, which they count with too.
  if (charset == VELQOR_CHARSET_GBK) return static_cast<double>(velqor::charset::CountGbk(page->bytes));
  return static_cast<double>(Charset(charset).Count(page->bytes));
}

double velqor_page_compact(velqor_page* page, double origLength, int charset) {
  // As the window does it: the length after follows from the length the
  // open counted and the bytes the passes removed.
  auto counted = velqor::charset::CompactAndCount(
      std::move(page->bytes), static_cast<std::size_t>(origLength), {}, Charset(charset));
  page->bytes = std::move(counted.text).Take();
  return static_cast<double>(counted.charactersAfter);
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

int velqor_percent_saved(double origLength, double compLength) {
  using velqor::compaction::DecimalText;
  if (origLength <= 0) return 0;
  return velqor::compaction::PercentSaved(DecimalText(static_cast<std::uint64_t>(origLength)),
                                          DecimalText(static_cast<std::uint64_t>(compLength)));
}

}  // extern "C"
