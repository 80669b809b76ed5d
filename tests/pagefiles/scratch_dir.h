// A folder of a test's own, and whole files in and out, on every system.
// Names are the program's: the bytes as they are on POSIX systems, UTF-8 on
// Windows (what the page files and the window take there).
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace velqor::testing {

namespace fs = std::filesystem;

// A name as the file-system library takes it, and back.
inline fs::path NativePath(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}
inline std::string NameOf(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// A fresh folder below the system's temporary folder, private to its owner
// where the system has modes, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
      const fs::path candidate = base / ("pagefiles-safe-" + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(candidate, error)) {
        fs::permissions(candidate, fs::perms::owner_all, error);
        path_ = NameOf(candidate);
        return;
      }
      if (error) throw fs::filesystem_error("cannot make a scratch folder", candidate, error);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    const fs::path root = NativePath(path_);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(root, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // A name in the folder, joined with the system's own separator.
  std::string operator/(const std::string& name) const {
    return path_ + static_cast<char>(fs::path::preferred_separator) + name;
  }
  const std::string& path() const { return path_; }
  // Every name below the folder, relative, folders included.
  std::set<std::string> Tree() const {
    std::set<std::string> names;
    const fs::path root = NativePath(path_);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      names.insert(NameOf(fs::relative(e.path(), root)));
    }
    return names;
  }
  // Names that look like our temporaries, anywhere below.
  std::vector<std::string> Strays() const {
    std::vector<std::string> found;
    for (const auto& name : Tree()) {
      if (name.find(".velqor-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

 private:
  std::string path_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velqor::testing
