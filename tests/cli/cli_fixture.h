// The companion run as a process in a private folder, the way users and
// scripts run it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace velqor_cli_test {

namespace fs = std::filesystem;
using namespace std::string_literals;

inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void Spit(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cli-test-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    io_ = dir_ / ".io";
    fs::create_directory(io_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path P(const std::string& relative) const { return dir_ / relative; }

  // Runs the companion in the test's folder with a UTF-8 locale, standard
  // input from `input`, and both output streams captured in files.
  Result Run(std::vector<std::string> args, const std::string& input = "",
             std::vector<std::string> env = {"LC_ALL=C.UTF-8"}) {
    Spit(io_ / "in", input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (io_ / "in").c_str(), O_RDONLY, 0);
    if (stdout_.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, (io_ / "out").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, stdout_.c_str(), O_WRONLY | O_APPEND, 0);
    }
    if (stderr_.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, (io_ / "err").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(), O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());

    args.insert(args.begin(), VELQOR_COMPRESS);
    args.insert(args.begin(), prefix_.begin(), prefix_.end());
    const std::string program = args.front();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    Result r;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << VELQOR_COMPRESS;
      return r;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = stdout_.empty() ? Slurp(io_ / "out") : "";
    r.err = stderr_.empty() ? Slurp(io_ / "err") : "";
    return r;
  }

  // Every file below the test folder (outside .io), relative, with content.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const auto rel = e.path().lexically_relative(dir_).string();
      if (rel.rfind(".io", 0) == 0 || !e.is_regular_file()) continue;
      files[rel] = Slurp(e.path());
    }
    return files;
  }

  // Later runs go through `setpriv` as nobody: CI runs as root, and a test
  // about permissions needs a user they bind.
  bool AsNobody() {
    if (::geteuid() != 0) return true;
    prefix_ = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    std::error_code ec;
    fs::permissions(dir_, fs::perms::all, ec);  // nobody may work in the test's folder
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (::lchown(e.path().c_str(), 65534, 65534) != 0) return false;
    }
    return ::chown(dir_.c_str(), 65534, 65534) == 0;
  }

  fs::path dir_;
  fs::path io_;
  std::vector<std::string> prefix_;
  fs::path stdout_;  // when set, standard output is appended to this file
  fs::path stderr_;  // when set, standard error goes to this file (a device: /dev/full)
};

// A file system of the test's own: a small tmpfs, or an image of another
// kind mounted through a loop device. Needs root and, for an image, the
// kernel's support and the kind's mkfs; Mount says why it cannot, and the
// test then skips with that reason. Unmounted and removed at the end.
class ScratchMount {
 public:
  explicit ScratchMount(fs::path at) : at_(std::move(at)) {}
  ~ScratchMount() {
    if (mounted_) std::system(("umount -l '" + at_.string() + "' 2>/dev/null").c_str());
    std::error_code ec;
    fs::remove(image_, ec);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  // "" when mounted, else the reason it is not.
  std::string Mount(const std::string& type, std::size_t megabytes) {
    if (::geteuid() != 0) return "mounting needs root (CI runs as root)";
    fs::create_directories(at_);
    std::string command;
    if (type == "tmpfs") {
      command =
          "mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs '" + at_.string() + "'";
    } else {
      image_ = at_.string() + ".img";
      command = "truncate -s " + std::to_string(megabytes) + "M '" + image_.string() +
                "' && mkfs." + type + " -q '" + image_.string() +
                "' >/dev/null 2>&1 && mount -o loop '" + image_.string() + "' '" + at_.string() +
                "'";
    }
    if (std::system((command + " 2>/dev/null").c_str()) != 0) {
      return "cannot mount a " + type + " here (" + command + " failed)";
    }
    mounted_ = true;
    return "";
  }

 private:
  fs::path at_;
  fs::path image_;
  bool mounted_ = false;
};

}  // namespace velqor_cli_test
