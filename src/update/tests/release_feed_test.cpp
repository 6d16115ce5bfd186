// One feed for every copy in users' hands: a feed written as
// docs/releasing.md says must give a 0.5.4 copy (two programs, no
// launcher) an archive it accepts, and give this build, with a launcher and
// without one, an archive it accepts. 0.5.4's rules are copied below as
// that release has them; the copies in users' hands keep them for good.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "meterlo/strict_json.h"
#include "update/program_archive.h"
#include "update/semver.h"
#include "update/tests/test_archive.h"
#include "update/update_feed.h"

namespace meterlo::update {
namespace {

using testing::make_archive;

// 0.5.4's rules: a fixture of that release, copied from its
// src/update/update_feed.cpp (read_update_feed) and
// src/update/program_archive.cpp (unpack_program_pair) as far as they
// decide which download it takes and which archive it accepts. Never edit
// them to follow this build: they are what a 0.5.4 copy does.
namespace release_0_5_4 {

// The download's address: the platform's entry of `platforms` when the
// feed has one (a null one fails), else the top level; `url` and
// `signature` both required, `version` a semantic version, `notes` a
// string and `pub_date` an RFC 3339 date-time when given.
meterlo::Result<std::string, std::string> download_url(std::string_view feed, std::string_view platform) {
  auto url = json::read_strict<std::string>(feed, [platform](const json::Node& root) {
    std::string out;
    if (!root.expect_object()) return out;
    const json::Node version = root.required("version");
    const std::string version_text = version.as_string();
    if (root.ok() && !parse_semver(version_text)) version.fail(json::JsonError::Kind::Invalid, "invalid version");
    (void)root.member("notes").as_optional_string();
    const json::Node pub_date = root.member("pub_date");
    const auto date = pub_date.as_optional_string();
    if (date && !is_rfc3339_date_time(*date)) pub_date.fail(json::JsonError::Kind::Invalid, "invalid date-time");
    const json::Node platforms = root.member("platforms");
    json::Node download = root;
    if (!platforms.absent_or_null() && platforms.expect_object()) {
      const json::Node entry = platforms.member(platform);
      if (!entry.absent()) download = entry;
    }
    out = download.required("url").as_string();
    (void)download.required("signature").as_string();
    return out;
  });
  if (!url) return meterlo::fail(url.error().to_string());
  return std::move(url).value();
}

// The archive: a tar (gzip or plain) of exactly two plain files at its
// top, "meterlo" and "meterlo-windows", each once; anything else is
// refused, a third program too. Answers the refusal's words.
meterlo::Result<void, std::string> accepts_archive(const std::string& bytes) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return meterlo::fail(std::string("unreadable"));
  }
  std::map<std::string, bool> seen{{"meterlo", false}, {"meterlo-windows", false}};
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return meterlo::fail(std::string("unreadable"));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr || archive_entry_sparse_count(entry) > 0 ||
        archive_entry_size_is_set(entry) == 0) {
      return meterlo::fail("not a plain file: " + name);
    }
    const auto program = seen.find(name);
    if (program == seen.end()) return meterlo::fail("unexpected entry: " + name);
    if (program->second) return meterlo::fail("a program twice: " + name);
    program->second = true;
    if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) return meterlo::fail(std::string("unreadable"));
  }
  for (const auto& [name, found] : seen) {
    if (!found) return meterlo::fail("lacks a program: " + name);
  }
  return {};
}

}  // namespace release_0_5_4

// A file in memory holding `bytes`, read from its start.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes = {}) : fd_(::memfd_create("release-feed-test", MFD_CLOEXEC)) {
    if (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(fd_, 0, SEEK_SET) != 0) {
      std::abort();
    }
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }

  std::string text() const {
    std::string out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    if (::pread(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) std::abort();
    return out;
  }

 private:
  int fd_;
};

// The release's two archives and its feed, written as docs/releasing.md
// says: the two programs under the platform's key, where 0.5.4 looks, and
// the three under the platform's key and "-launcher".
struct Release {
  std::string resident =
      "\x7f"
      "ELF new resident";
  std::string windows =
      "\x7f"
      "ELF new windows program";
  std::string launcher =
      "\x7f"
      "ELF new launcher";
  std::map<std::string, std::string> served;  // address → archive
  std::string feed;

  Release() {
    const std::string base = "https://releases.meterlo.invalid/0.6.0/";
    served[base + "meterlo-0.6.0-linux-x86_64.tar.gz"] =
        make_archive({{"meterlo", resident}, {"meterlo-windows", windows}}, /*gzip=*/true);
    served[base + "meterlo-0.6.0-linux-x86_64-launcher.tar.gz"] = make_archive(
        {{"meterlo", resident}, {"meterlo-windows", windows}, {"meterlo-launcher", launcher}}, /*gzip=*/true);
    feed = R"({
      "version": "0.6.0",
      "notes": "Meterlo 0.6.0",
      "pub_date": "2026-12-20T12:00:00Z",
      "platforms": {
        "linux-x86_64": {
          "url": ")" +
           base + R"(meterlo-0.6.0-linux-x86_64.tar.gz",
          "signature": "c2lnbmF0dXJlIG9mIHR3bw=="
        },
        "linux-x86_64-launcher": {
          "url": ")" +
           base + R"(meterlo-0.6.0-linux-x86_64-launcher.tar.gz",
          "signature": "c2lnbmF0dXJlIG9mIHRocmVl"
        }
      }
    })";
  }

  const std::string& archive_at(const std::string& url) const {
    const auto found = served.find(url);
    if (found == served.end()) std::abort();
    return found->second;
  }
};

TEST(ReleaseFeedTest, OneFeedGivesEveryCopyAnArchiveItAccepts) {
  const Release release;

  // 0.5.4: two programs, no launcher.
  const auto old_url = release_0_5_4::download_url(release.feed, "linux-x86_64");
  ASSERT_TRUE(old_url) << old_url.error();
  const auto old_accepts = release_0_5_4::accepts_archive(release.archive_at(*old_url));
  EXPECT_TRUE(old_accepts) << old_accepts.error();

  // This build, with a launcher and without one (a resident copied alone).
  const auto feed = read_update_feed(release.feed, "linux-x86_64");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->version_text, "0.6.0");
  for (const bool with_launcher : {true, false}) {
    SCOPED_TRACE(with_launcher ? "with a launcher" : "a resident copied alone");
    const MemoryFile archive(release.archive_at(feed->url));
    const MemoryFile resident, windows, launcher;
    const auto unpacked = unpack_programs(archive.fd(), resident.fd(), windows.fd(), with_launcher ? launcher.fd() : -1,
                                          std::uint64_t{1} << 20);
    ASSERT_TRUE(unpacked) << archive_error_text(unpacked.error());
    EXPECT_EQ(resident.text(), release.resident);
    EXPECT_EQ(windows.text(), release.windows);
    EXPECT_EQ(launcher.text(), with_launcher ? release.launcher : "");
  }

  // Why two archives: neither serves both sides of the launcher alone (and
  // the copy of 0.5.4's rules refuses what 0.5.4 refuses).
  const auto old_accepts_three = release_0_5_4::accepts_archive(release.archive_at(feed->url));
  ASSERT_FALSE(old_accepts_three);
  EXPECT_EQ(old_accepts_three.error(), "unexpected entry: meterlo-launcher");
  const MemoryFile two(release.archive_at(*old_url));
  const MemoryFile resident, windows, launcher;
  const auto unpacked = unpack_programs(two.fd(), resident.fd(), windows.fd(), launcher.fd(), std::uint64_t{1} << 20);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().fault, ArchiveFault::missing);
  EXPECT_EQ(unpacked.error().detail, kLauncherEntryName);
}

}  // namespace
}  // namespace meterlo::update
