/*
 * Writes the running test program, and copies of it with single header fields altered, to a file,
 * and checks that check_same_kind_of_program accepts only an executable ELF of this machine's
 * class, byte order and architecture. Each refused case must also give its exact error text.
 */
#include "update/elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_dir.h"

namespace meterlo::update {
namespace {

using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;

// Opens the file read-only, runs the check on that descriptor and closes it, so each case gets a
// fresh descriptor.
Result<void, std::string> check_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto result = check_same_kind_of_program(fd);
  ::close(fd);
  return result;
}

TEST(ElfCheckTest, AcceptsOnlyAProgramOfThisMachine) {
  TempDir dir;
  const std::string own = read_text("/proc/self/exe");
  ASSERT_GT(own.size(), 64u);
  // A copy of this program with bytes overwritten at an offset; the copy keeps its length.
  const auto with = [&](std::size_t offset, std::string bytes) {
    std::string copy = own;
    copy.replace(offset, bytes.size(), bytes);
    return copy;
  };
  // A two-byte header value in the running program's own byte order, so that only the field under
  // test differs.
  const auto u16 = [&](std::uint16_t v) {  // in the running program's byte order
    const bool msb = own[EI_DATA] == ELFDATA2MSB;
    return msb ? std::string{char(v >> 8), char(v & 0xff)} : std::string{char(v & 0xff), char(v >> 8)};
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // null: accepted
  };
  // e_type starts at offset EI_NIDENT and e_machine at EI_NIDENT + 2. The other machine is aarch64
  // when this one is x86-64, and x86-64 otherwise. The script is padded past 64 bytes so that it
  // fails on its magic, not on its length.
  const Case cases[] = {
      {"this program", own, nullptr},
      {"this program with bytes appended", own + "appended", nullptr},
      {"a script", "#!/bin/sh\necho hi\n" + std::string(64, ' '), "not an ELF file"},
      {"a Windows installer", "MZ" + std::string(200, '\0'), "not an ELF file"},
      {"too short", own.substr(0, 10), "not an ELF file"},
      {"empty", "", "not an ELF file"},
      {"another class", with(EI_CLASS, std::string(1, own[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64)),
       "another ELF class"},
      {"another byte order", with(EI_DATA, std::string(1, own[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB)),
       "another byte order"},
      {"a relocatable object", with(EI_NIDENT, u16(ET_REL)), "not an executable"},
      {"a core file", with(EI_NIDENT, u16(ET_CORE)), "not an executable"},
      {"another machine",
       with(EI_NIDENT + 2, u16(own.substr(EI_NIDENT + 2, 2) == u16(EM_X86_64) ? EM_AARCH64 : EM_X86_64)),
       "another machine"},
  };
  for (const Case& c : cases) {
    write_text(dir / "payload", c.bytes);
    const auto verdict = check_file(dir / "payload");
    if (c.error == nullptr) {
      EXPECT_TRUE(verdict) << c.name << ": " << verdict.error();
    } else {
      ASSERT_FALSE(verdict) << c.name;
      EXPECT_EQ(verdict.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace meterlo::update
