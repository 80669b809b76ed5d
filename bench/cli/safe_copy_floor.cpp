// The physical floor of replacing a page safely, with no work on its bytes:
// read the file whole, write a temporary beside the output, flush it, rename
// it over the output, flush the folder. Any tool that reads a page into memory
// and writes it back with that guarantee takes at least this long.
//
//   safe_copy_floor INPUT OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "safe_copy_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: safe_copy_floor INPUT OUTPUT\n");
    return 2;
  }
  const std::string input = argv[1], output = argv[2];
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(input);
  struct stat st {};
  if (::fstat(in, &st) != 0) Fail(input);
  const auto size = static_cast<std::size_t>(st.st_size);
  // Left unfilled, as a buffer the read fills at once.
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::read(in, buffer.get() + done, size - done);
    if (n <= 0) Fail(input);
    done += static_cast<std::size_t>(n);
  }
  ::close(in);

  const std::size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
  std::string temporary = folder + ".floor-XXXXXX";
  const int out = ::mkstemp(temporary.data());
  if (out < 0) Fail(temporary);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(out, buffer.get() + done, size - done);
    if (n <= 0) Fail(temporary);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(out) != 0) Fail(temporary);
  ::close(out);
  if (::rename(temporary.c_str(), output.c_str()) != 0) Fail(output);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) Fail(folder);
  ::close(dir);
  return 0;
}
