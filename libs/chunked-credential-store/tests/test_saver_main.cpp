// A second program for the keyring tests: saves one key again and again,
// as the running program refreshing a token does while a script stores it.
//   haspel_test_saver SERVICE KEY ROUNDS VALUE...
// Saves the values in turn, ROUNDS times over (ROUNDS 0: until its
// standard input ends); exits 0 when every save succeeded, 1 after printing
// the first failure.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "haspel/chunked_credential_store.h"

namespace {

// Whether the standard input has ended (the test closed its pipe), asked
// without waiting.
bool input_ended() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) <= 0) return false;
  char byte = 0;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || ::read(STDIN_FILENO, &byte, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: haspel_test_saver SERVICE KEY ROUNDS VALUE...\n");
    return 2;
  }
  const std::string service = argv[1];
  const std::string key = argv[2];
  const int rounds = std::stoi(argv[3]);
  const std::vector<std::string> values(argv + 4, argv + argc);
  auto store = haspel::ChunkedCredentialStore::create(haspel::secret_service_backend(), service, 16, 64);
  if (!store) return 2;
  for (int round = 0; rounds == 0 ? !input_ended() : round < rounds; ++round) {
    for (const std::string& value : values) {
      auto saved = store->set(key, value);
      if (!saved) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().to_string().c_str());
        return 1;
      }
    }
  }
  return 0;
}
