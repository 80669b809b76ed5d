// Small helpers the Qt tests share (link the target velqor_qt_test_support).
#pragma once

#include <QString>
#include <filesystem>
#include <ostream>
#include <string>

// Readable failure messages for Qt strings. GoogleTest finds it beside
// QString, in the global namespace.
void PrintTo(const QString& text, std::ostream* os);

namespace velqor::test_support {

// `text` as UTF-8, to compare with the tool's own std::string texts.
std::string Utf8(const QString& text);

// The whole file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the file with `bytes`; fails the test when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace velqor::test_support
