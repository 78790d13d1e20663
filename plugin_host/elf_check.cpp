/*
 * Inspects an ELF plug-in file before dlopen to catch a program header table or a loadable segment
 * that reaches past the end of the file. elfFileProblem takes a path or a descriptor and checks
 * the magic, byte order and class. It then runs a template instantiated for 32- or 64-bit headers.
 * All reads go through ReadOnlyFile with pread, so the descriptor is neither closed nor moved. An
 * empty result means no objection, and that includes files that are not little-endian ELF of a
 * known class.
 */
#include "elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace {

// Reads a descriptor it does not own.
class ReadOnlyFile {
 public:
  // Holds the descriptor only; the caller closes it. A negative value counts as not open.
  explicit ReadOnlyFile(int fd) : fd_(fd) {}

  bool isOpen() const { return fd_ >= 0; }
  uint64_t size() const {
    struct stat status {};
    // A failed fstat reads as size 0, which then fails every size check that follows.
    return ::fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
  }
  // Exactly `count` bytes at `offset`, or false.
  bool readAt(void* into, std::size_t count, uint64_t offset) const {
    auto* cursor = static_cast<char*>(into);
    while (count > 0) {
      const ssize_t got = ::pread(fd_, cursor, count, static_cast<off_t>(offset));
      // pread may return fewer bytes than asked, so the loop resumes where it stopped. A return of
      // 0 (end of file) or an error gives false.
      if (got <= 0) return false;
      cursor += got;
      offset += static_cast<uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

template <class Ehdr, class Phdr>
std::string segmentProblem(const ReadOnlyFile& file, const std::string& path, uint64_t fileSize) {
  Ehdr header;
  if (fileSize < sizeof header || !file.readAt(&header, sizeof header, 0))
    return fmt::format("{}: file cut short inside its ELF header", path);
  // With no program headers, nothing is mapped from the table, so there is nothing to check.
  if (header.e_phnum == 0) return {};
  // The table is read as an array of Phdr, so any other entry size is refused.
  if (header.e_phentsize != sizeof(Phdr))
    return fmt::format("{}: unexpected program header size {}", path, header.e_phentsize);
  // The sum is taken in 64 bits so that 32-bit header fields cannot wrap. For example, e_phoff 52
  // with 8 entries of 32 bytes ends at 308, which must not exceed the file size.
  const uint64_t tableEnd = uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(Phdr);
  if (tableEnd > fileSize)
    return fmt::format("{}: file cut short: program headers end at byte {} of {}", path, tableEnd,
                       fileSize);
  std::vector<Phdr> segments(header.e_phnum);
  if (!file.readAt(segments.data(), segments.size() * sizeof(Phdr), header.e_phoff))
    return fmt::format("{}: program headers cannot be read", path);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Phdr& segment = segments[i];
    // Only PT_LOAD segments are mapped from the file, so other types are skipped.
    if (segment.p_type != PT_LOAD) continue;
    // A segment that ends exactly at the file size passes; one that ends a byte later is refused.
    const uint64_t end = uint64_t{segment.p_offset} + uint64_t{segment.p_filesz};
    if (end > fileSize)
      return fmt::format("{}: file cut short: loadable segment {} ends at byte {} of {}", path, i,
                         end, fileSize);
  }
  return {};
}

}  // namespace

std::string elfFileProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open gives fd -1, and the overload answers that with an empty string.
  std::string problem = elfFileProblem(fd, path);
  if (fd >= 0) ::close(fd);
  return problem;
}

std::string elfFileProblem(int fd, const std::string& path) {
  const ReadOnlyFile file(fd);
  if (!file.isOpen()) return {};  // the loader says why
  unsigned char ident[EI_NIDENT];
  const uint64_t fileSize = file.size();
  // A file shorter than the magic, or one that cannot be read, is not treated as ELF.
  if (fileSize < SELFMAG || !file.readAt(ident, SELFMAG, 0)) return {};
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
  // The full identification is read only after the magic matched. From here on, a short file
  // counts as an ELF that was cut short.
  if (fileSize < EI_NIDENT || !file.readAt(ident, EI_NIDENT, 0))
    return fmt::format("{}: file cut short inside its ELF header", path);
  // Headers in the other byte order are the loader's to refuse.
  if (ident[EI_DATA] != ELFDATA2LSB) return {};
  switch (ident[EI_CLASS]) {
    case ELFCLASS32: return segmentProblem<Elf32_Ehdr, Elf32_Phdr>(file, path, fileSize);
    case ELFCLASS64: return segmentProblem<Elf64_Ehdr, Elf64_Phdr>(file, path, fileSize);
    default: return {};  // the loader refuses a class it does not know
  }
}
