/*
 * Decides whether an open file is the same kind of program as a reference file by comparing the
 * first 20 bytes of each. The reference must itself read as ELF, or the check fails before the
 * candidate is looked at. Then magic, class, byte order, type and machine are tested in that
 * order, and the first difference becomes the failure text.
 */
#include "update/elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace meterlo::update {
namespace {

// e_ident, then e_type and e_machine: the first 20 bytes of either class.
using Head = std::array<unsigned char, EI_NIDENT + 4>;

// Uses pread from the file's start, so the descriptor's own offset is neither used nor moved;
// retries on EINTR, and end of file before 20 bytes or a read error gives false.
bool read_head(int fd, Head& head) {
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool is_elf(const Head& head) {
  return std::memcmp(head.data(), ELFMAG, SELFMAG) == 0;
}

// e_type and e_machine in the file's own byte order.
std::uint16_t field(const Head& head, std::size_t offset) {
  const unsigned lo = head[offset], hi = head[offset + 1];
  return static_cast<std::uint16_t>(head[EI_DATA] == ELFDATA2MSB ? (lo << 8) | hi : (hi << 8) | lo);
}

}  // namespace

meterlo::Result<void, std::string> check_same_kind_of_program(int fd, const std::filesystem::path& reference) {
  Head own{};
  const int own_fd = ::open(reference.c_str(), O_RDONLY | O_CLOEXEC);
  const bool own_read = own_fd >= 0 && read_head(own_fd, own);
  if (own_fd >= 0) ::close(own_fd);
  if (!own_read || !is_elf(own)) return meterlo::fail(std::string("cannot read the running program's header"));

  Head got{};
  if (!read_head(fd, got) || !is_elf(got)) return meterlo::fail(std::string("not an ELF file"));
  if (got[EI_CLASS] != own[EI_CLASS]) return meterlo::fail(std::string("another ELF class"));
  if (got[EI_DATA] != own[EI_DATA]) return meterlo::fail(std::string("another byte order"));
  // Type and machine follow e_ident; class and byte order already match here, so both heads decode
  // their fields the same way.
  const std::uint16_t type = field(got, EI_NIDENT);
  if (type != ET_EXEC && type != ET_DYN) return meterlo::fail(std::string("not an executable"));
  if (field(got, EI_NIDENT + 2) != field(own, EI_NIDENT + 2)) return meterlo::fail(std::string("another machine"));
  return {};
}

}  // namespace meterlo::update
