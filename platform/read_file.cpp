#include "platform/read_file.h"

#include <cerrno>

#include "platform/file.h"

namespace norvu {

Result<FilePtr> openForReading(const std::string& path) {
  errno = 0;
  std::FILE* f = openStdioForReading(path);
  if (!f) return sysError("open", path, errno ? errno : ENOENT);
  return FilePtr(f);
}

Result<std::string> readWholeFile(const std::string& path) {
  auto f = openForReading(path);
  if (!f.ok()) return f.error();
  // Sized from the file's length up front (plus one byte, so that the end shows without a
  // second pass); a file that grows meanwhile (a running job appends) is still read to its end.
  std::string data;
  size_t have = 0;
  if (std::fseek(f->get(), 0, SEEK_END) == 0) {
    long size = std::ftell(f->get());
    if (size > 0) data.resize(static_cast<size_t>(size) + 1);
    std::rewind(f->get());
  }
  for (;;) {
    if (have == data.size()) data.resize(have < 65536 ? 65536 : have * 2);
    size_t n = std::fread(data.data() + have, 1, data.size() - have, f->get());
    have += n;
    if (n == 0) break;
  }
  data.resize(have);
  if (std::ferror(f->get())) return sysError("read", path, errno);
  return data;
}

}  // namespace norvu
