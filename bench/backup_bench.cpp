// Backup encryption beside the reference `age` tool: a 1 MiB backup
// document encrypted and decrypted at scrypt work factor 2^18 (the work
// factor `age -p` writes), both ways on the same file and password, in the
// same run. Prints each time (best of a few rounds) and our time over the
// tool's. Our decryption is timed with and without reading the document.
//
// The tool reads passphrases only from a terminal, so it runs under the
// age_tty.py helper of the age library's tests. Needs `age` and `python3`
// on PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "age_passphrase/age.h"
#include "backup/backup_encryption.h"
#include "backup/settings_backup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using meterlo::backup::BackupCredential;
using meterlo::backup::ScryptPolicy;
using meterlo::backup::SettingsBackup;

constexpr int kWorkFactor = 18;
constexpr int kRounds = 3;
constexpr std::size_t kDocumentSize = 1024 * 1024;
const char* const kPassword = "correct horse battery staple";

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// A backup document of at least 1 MiB: one profile with many long tokens.
SettingsBackup large_document() {
  meterlo::settings::Settings settings;
  settings.language = "en";
  settings.provider_profiles.push_back({"openai-1", tessun::ProviderKind::openai, {}});
  std::vector<BackupCredential> credentials;
  SettingsBackup backup = SettingsBackup::create(settings, {});
  std::size_t size = meterlo::backup::serialize_settings_backup(backup).size();
  for (int i = 0; size < kDocumentSize; ++i) {
    tessun::AuthCredential c;
    c.access = std::string(900, static_cast<char>('a' + i % 26));
    c.refresh = "refresh-" + std::to_string(i);
    c.expires = 1'900'000'000'000;
    backup.credentials.push_back({"openai-1", c});
    size += 1024;  // close enough; checked below
    if (size >= kDocumentSize) size = meterlo::backup::serialize_settings_backup(backup).size();
  }
  return backup;
}

void write_file(const fs::path& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `age` under the terminal helper with the passphrase; output to `log`.
int run_age(const fs::path& python, const fs::path& age, std::vector<std::string> args, const fs::path& log) {
  args.insert(args.begin(), {python.string(), METERLO_AGE_TTY_HELPER, age.string()});
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string("AGE_TTY_PASSPHRASE=") + kPassword);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 127;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

template <class F>
double best_seconds(F&& work) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    if (!work()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void report(const char* what, double ours, double theirs) {
  std::printf("%-7s ours %.3f s   age %.3f s   ours/age %.2f\n", what, ours, theirs, ours / theirs);
}

}  // namespace

int main() {
  const auto age = find_program("age");
  const auto python = find_program("python3");
  if (!age || !python) {
    std::fprintf(stderr, "backup_bench needs `age` and `python3` on PATH\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "backup-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path dir = pattern;

  const SettingsBackup document = large_document();
  const meterlo::age::SecureBytes plaintext = meterlo::backup::serialize_settings_backup(document);
  const meterlo::age::SecretString password(kPassword);
  const ScryptPolicy policy{kWorkFactor, kWorkFactor};
  write_file(dir / "plain.json", reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  std::printf("document %zu bytes, scrypt work factor 2^%d, best of %d\n", plaintext.size(), kWorkFactor, kRounds);

  std::vector<unsigned char> our_file;
  const double our_encrypt = best_seconds([&] {
    auto file = meterlo::backup::encrypt_backup(document, password, policy);
    if (!file) std::fprintf(stderr, "encrypt: %s\n", file.error().c_str());
    if (file) our_file = std::move(file).value();
    return static_cast<bool>(file);
  });
  write_file(dir / "ours.age", reinterpret_cast<const char*>(our_file.data()), our_file.size());
  const double age_encrypt = best_seconds([&] {
    return run_age(*python, *age, {"-p", "-o", (dir / "theirs.age").string(), (dir / "plain.json").string()},
                   dir / "log.txt") == 0;
  });

  // Both decrypt the file we wrote.
  const double our_decrypt = best_seconds([&] {
    auto decrypted = meterlo::backup::decrypt_backup(our_file, password, policy);
    if (!decrypted) std::fprintf(stderr, "decrypt: %s\n", decrypted.error().c_str());
    return static_cast<bool>(decrypted);
  });
  // The same without reading the document, to show what the JSON costs.
  const double our_decrypt_raw =
      best_seconds([&] { return static_cast<bool>(meterlo::age::decrypt(our_file, password, kWorkFactor)); });
  const double age_decrypt = best_seconds([&] {
    return run_age(*python, *age, {"-d", "-o", (dir / "out.json").string(), (dir / "ours.age").string()},
                   dir / "log.txt") == 0;
  });
  const bool same = read_file(dir / "out.json") == read_file(dir / "plain.json");
  fs::remove_all(dir);

  if (our_encrypt < 0 || age_encrypt < 0 || our_decrypt < 0 || our_decrypt_raw < 0 || age_decrypt < 0 || !same) {
    std::fprintf(stderr, "a step failed%s\n", same ? "" : " (age's plaintext differs)");
    return 1;
  }
  report("encrypt", our_encrypt, age_encrypt);
  report("decrypt", our_decrypt, age_decrypt);
  report("raw", our_decrypt_raw, age_decrypt);
  return 0;
}
