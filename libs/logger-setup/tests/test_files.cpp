/*
 * Helpers for the logger tests. They read and write whole files in binary mode, list folders,
 * split CRLF text, redirect file descriptor 1 into a file, and run a test body in a forked child.
 * The child reports its failed checks as text over a pipe, so a test that changes process-wide
 * state leaves the test runner's process unchanged.
 */
#include "test_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace meterlo::logger::testing {
namespace {

// Reads errno at the time of the call, so it must come right after the failing system call.
[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Loops over partial writes and retries on EINTR. Any other error ends the write silently with the
// rest unsent.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads until end of file or an error other than EINTR, and returns what arrived so far.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

// Binary mode keeps the CRLF line ends that the tests compare byte for byte.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders first, so a test can write into a folder it never made.
void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Sorted, so comparisons do not depend on the order the directory returns its entries.
std::vector<std::string> list_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// "a\r\nb" gives {"a", "b"}, "a\r\n" gives {"a"}, and an empty text gives no lines.
std::vector<std::string> split_crlf_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

// Flushing first sends earlier buffered output to the real standard output. The saved descriptor
// is kept for finish(), and the file's own descriptor is closed because fd 1 now refers to the
// file.
StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  const int file = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) throw_errno("open capture file");
  saved_fd_ = ::dup(STDOUT_FILENO);
  if (saved_fd_ < 0 || ::dup2(file, STDOUT_FILENO) < 0) throw_errno("redirect stdout");
  ::close(file);
}

// Restores standard output when finish() was never called.
StdoutCapture::~StdoutCapture() {
  if (saved_fd_ >= 0) finish();
}

// Flushes stdio so buffered text reaches the file before fd 1 is restored. A second call restores
// nothing and reads the file again.
std::string StdoutCapture::finish() {
  std::fflush(stdout);
  if (saved_fd_ >= 0) {
    ::dup2(saved_fd_, STDOUT_FILENO);
    ::close(saved_fd_);
    saved_fd_ = -1;
  }
  return read_file(dir_ / "stdout");
}

void ChildChecks::expect(bool ok, std::string_view condition, int line) {
  if (ok) return;
  std::ostringstream out;
  out << "line " << line << ": expected " << condition << '\n';
  failures_ += out.str();
}

void ChildChecks::expect_eq(std::string_view actual, std::string_view expected, std::string_view expression, int line) {
  if (actual == expected) return;
  std::ostringstream out;
  out << "line " << line << ": " << expression << " is \"" << actual << "\", expected \"" << expected << "\"\n";
  failures_ += out.str();
}

// The parent closes its own write end, so read_all sees end of file once the child closes the
// other. waitpid is retried on EINTR. A child that is killed, or that ends other than through
// _exit(0), has that fact added to the report.
std::string run_in_child(const std::function<void(ChildChecks&)>& body) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) throw_errno("pipe2");
  // Text still buffered in the parent would otherwise come out twice.
  std::fflush(stdout);
  std::fflush(stderr);

  const pid_t child = ::fork();
  if (child < 0) throw_errno("fork");
  if (child == 0) {
    ::close(channel[0]);
    ChildChecks checks;
    std::string report;
    try {
      body(checks);
      report = checks.failures();
    } catch (const std::exception& error) {
      report = checks.failures() + "exception: " + error.what() + '\n';
    }
    write_all(channel[1], report);
    ::close(channel[1]);
    // No atexit handlers or static destructors of the test runner.
    ::_exit(0);
  }

  ::close(channel[1]);
  // Blocks until the child has closed the pipe, normally just before it exits.
  std::string report = read_all(channel[0]);
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report += "child ended abnormally (wait status " + std::to_string(status) + ")\n";
  }
  return report;
}

}  // namespace meterlo::logger::testing
