// Helpers for the logger tests: temporary folders, whole-file reads and
// writes, standard output capture, and a forked child for tests that install
// the process-wide logger (it installs once per process).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"

namespace meterlo::logger::testing {

using meterlo::testing::TempDir;

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// Names of the entries of `folder`, sorted.
std::vector<std::string> list_folder(const std::filesystem::path& folder);
// `text` cut at every "\r\n"; a missing final CRLF leaves a last piece.
std::vector<std::string> split_crlf_lines(std::string_view text);

// Sends everything written to file descriptor 1 into a file until finish().
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns what was written meanwhile.
  std::string finish();

 private:
  TempDir dir_;
  int saved_fd_ = -1;
};

// Records failed checks inside a child process.
class ChildChecks {
 public:
  void expect(bool ok, std::string_view condition, int line);
  void expect_eq(std::string_view actual, std::string_view expected, std::string_view expression, int line);
  const std::string& failures() const { return failures_; }

 private:
  std::string failures_;
};

// Runs `body` in a forked child and returns its failed checks, one per line
// (empty when all passed), or how the child ended abnormally.
std::string run_in_child(const std::function<void(ChildChecks&)>& body);

}  // namespace meterlo::logger::testing

#define CHILD_EXPECT(checks, condition) (checks).expect(static_cast<bool>(condition), #condition, __LINE__)
#define CHILD_EXPECT_EQ(checks, actual, expected) (checks).expect_eq((actual), (expected), #actual, __LINE__)
