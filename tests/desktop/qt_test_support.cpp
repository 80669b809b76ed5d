/*
 * Implements the shared Qt test helpers: printing QString values for GoogleTest, converting to
 * UTF-8, and reading or writing whole files in binary mode.
 */
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace velqor::test_support {

std::string Utf8(const QString& text) { return text.toStdString(); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // ASSERT_TRUE ends only this void helper, so a caller that must stop after a failed write has to
  // check HasFatalFailure itself.
  ASSERT_TRUE(out.good()) << path;
}

}  // namespace velqor::test_support
