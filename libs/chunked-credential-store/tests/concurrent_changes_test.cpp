// Saves of one key at once (a token refreshed while a script, a restore or
// a second program stores it), step by step in every order: each writer
// runs on a thread of its own, and every call it makes to the keyring waits
// until the test lets that writer take its turn. Between any two steps a
// read must find one whole value (or none, once a removal ran); at the end
// the value of the last meta entry written, and the next save sweeps what
// the race left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "haspel/cached_credential_backend.h"
#include "haspel/chunked_credential_store.h"
#include "haspel/memory_credential_backend.h"

namespace haspel {
namespace {

constexpr const char* kService = "Meterlo.auth";
constexpr const char* kKey = "k";

std::string target(const std::string& entry) {
  return entry + "." + kService;
}

// The writer a thread plays; -1 for the test's own thread, whose calls go
// through at once.
thread_local int current_writer = -1;
// The calls the writer of this thread has made to the keyring.
thread_local int calls_made = 0;

// A memory keyring whose calls take turns. A writer's call waits until the
// test grants that writer a turn; the turn lasts until the writer's next
// call (or its end). Calls of a kind the test does not step on (see
// `stepped`) belong to the turn of the call before them.
class TurnTakingBackend : public MemoryCredentialBackend {
 public:
  enum class State { running, waiting, done };
  using Stepped = std::function<bool(Operation, const std::string& target)>;

  TurnTakingBackend(int writers, Stepped stepped)
      : states_(writers, State::running), turns_(writers), stepped_(std::move(stepped)) {}

  meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read(const std::string& t) override {
    turn(Operation::Read, t);
    return MemoryCredentialBackend::read(t);
  }
  meterlo::Result<void, CredentialStoreFailure> write_in_service(const std::string& service, const std::string& t,
                                                                 const std::string& user, const std::string& comment,
                                                                 const std::string& text) override {
    turn(Operation::Write, t);
    auto written = MemoryCredentialBackend::write_in_service(service, t, user, comment, text);
    if (written && t == target(ChunkedCredentialStore::meta_entry(kKey)) && current_writer >= 0) {
      std::lock_guard<std::mutex> guard(mutex_);
      last_meta_writer_ = current_writer;
    }
    return written;
  }
  meterlo::Result<void, CredentialStoreFailure> remove(const std::string& t) override {
    turn(Operation::Remove, t);
    auto removed = MemoryCredentialBackend::remove(t);
    if (removed && t == target(ChunkedCredentialStore::meta_entry(kKey)) && current_writer >= 0) {
      std::lock_guard<std::mutex> guard(mutex_);
      last_meta_writer_ = current_writer;
    }
    return removed;
  }
  meterlo::Result<std::vector<ListedCredential>, CredentialStoreFailure> credentials_in_service(
      const std::string& service) override {
    turn(Operation::Read, "<listing>");
    return MemoryCredentialBackend::credentials_in_service(service);
  }

  // The writer's thread is done.
  void finish() {
    std::lock_guard<std::mutex> guard(mutex_);
    states_.at(current_writer) = State::done;
    settled_.notify_one();
  }

  // Waits until no writer runs; the writers that wait for a turn.
  std::vector<int> settle() {
    std::unique_lock<std::mutex> guard(mutex_);
    settled_.wait(guard, [&] { return std::find(states_.begin(), states_.end(), State::running) == states_.end(); });
    std::vector<int> waiting;
    for (int w = 0; w < static_cast<int>(states_.size()); ++w) {
      if (states_[w] == State::waiting) waiting.push_back(w);
    }
    return waiting;
  }

  // Lets a waiting writer make its call, and waits until its turn is over.
  void grant(int writer) {
    std::unique_lock<std::mutex> guard(mutex_);
    granted_ = writer;
    states_.at(writer) = State::running;
    turns_.at(writer).notify_one();
    settled_.wait(guard, [&] { return states_.at(writer) != State::running; });
  }

  // The writer who wrote (or deleted) the meta entry last, -1 when none did.
  int last_meta_writer() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_meta_writer_;
  }

 private:
  void turn(Operation operation, const std::string& t) {
    if (current_writer < 0 || !stepped_(operation, t)) return;
    std::unique_lock<std::mutex> guard(mutex_);
    states_.at(current_writer) = State::waiting;
    settled_.notify_one();
    turns_.at(current_writer).wait(guard, [&] { return granted_ == current_writer; });
    granted_ = -1;
  }

  mutable std::mutex mutex_;
  std::condition_variable settled_;  // the test's thread waits here
  std::vector<State> states_;
  std::vector<std::condition_variable> turns_;  // each writer waits on its own
  int granted_ = -1;
  int last_meta_writer_ = -1;
  Stepped stepped_;
};

// What a writer does with the key.
struct Change {
  std::optional<std::string> value;  // set() of it; remove() when nullopt
};

// The store over a copy of the backend's entries, read past any lock.
meterlo::Result<std::optional<std::string>, ChunkedCredentialStoreError> read_copy(
    const MemoryCredentialBackend& backend) {
  auto copy = std::make_shared<MemoryCredentialBackend>();
  for (const auto& [name, credential] : backend.credentials()) copy->put_raw(name, credential.text);
  return ChunkedCredentialStore::create(copy, kService, 4, 64).value().get(kKey);
}

struct Scenario {
  std::string name;
  std::vector<std::string> before;  // saved in turn before the race
  std::vector<Change> changes;      // one writer each
  TurnTakingBackend::Stepped stepped;
  bool cached = false;        // each writer through a back end of its own that keeps texts in memory
  bool first_layout = false;  // the value before the race stored by an earlier build, in the first layout
};

struct Outcome {
  std::vector<std::pair<int, int>> choices;  // per step: the pick among the waiting writers, how many waited
  std::vector<std::string> faults;
};

// Every call is a step.
bool every_call(MemoryCredentialBackend::Operation, const std::string&) {
  return true;
}

// Coarser steps: a change's first call, the meta entry's read (with the
// chunk writes after it); the meta entry's write or delete (with the old
// chunks' delete); the listing (with the sweep). A writer's chunks thus lie
// unnamed from its first step to its second, when any other writer's sweep
// may look at them.
bool main_calls(MemoryCredentialBackend::Operation operation, const std::string& t) {
  const bool first = calls_made == 0;
  ++calls_made;
  return first || t == "<listing>" ||
         (operation != MemoryCredentialBackend::Operation::Read && t == target(std::string(kKey) + "-meta"));
}

// Runs the scenario: at step i the writer `picks[i]` (an index into the
// waiting ones, in writer order; the first when the picks run out, or
// `random` picks), the keyring locking before step `lock_at` (0: never).
Outcome run(const Scenario& scenario, const std::vector<int>& picks, int lock_at, std::mt19937* random = nullptr) {
  Outcome outcome;
  const int writers = static_cast<int>(scenario.changes.size());
  auto backend = std::make_shared<TurnTakingBackend>(writers, scenario.stepped);
  {
    auto store = ChunkedCredentialStore::create(backend, kService, 4, 64).value();
    for (const std::string& value : scenario.before) {
      if (!store.set(kKey, value)) outcome.faults.push_back("the save before the race failed");
    }
    if (scenario.first_layout) {
      // "hi": what builds before generations wrote.
      (void)backend->MemoryCredentialBackend::remove(target("k-meta"));
      (void)backend->MemoryCredentialBackend::write_in_service(kService, target("k-chunk-0"), "k-chunk-0", "", "aGk=");
      (void)backend->MemoryCredentialBackend::write_in_service(kService, target("k-meta"), "k-meta", "",
                                                               R"({"version":1,"chunks":1})");
    }
  }
  std::optional<std::string> initial;
  if (!scenario.before.empty()) initial = scenario.before.back();
  std::set<std::optional<std::string>> whole{initial};
  for (const Change& change : scenario.changes) whole.insert(change.value);

  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      current_writer = w;
      calls_made = 0;
      std::shared_ptr<CredentialBackend> front = backend;
      if (scenario.cached) front = cached_backend(backend);
      auto store = ChunkedCredentialStore::create(front, kService, 4, 64).value();
      const Change& change = scenario.changes[w];
      (void)(change.value ? store.set(kKey, *change.value) : store.remove(kKey));
      backend->finish();
    });
  }

  auto describe = [&](const std::string& what) {
    std::ostringstream out;
    out << what << " after steps";
    for (const auto& [pick, waiting] : outcome.choices) out << ' ' << pick << '/' << waiting;
    if (lock_at > 0) out << " (locked before step " << lock_at << ")";
    return out.str();
  };
  for (int step = 1;; ++step) {
    const std::vector<int> waiting = backend->settle();
    auto read = read_copy(*backend);
    if (!read) {
      outcome.faults.push_back(describe("read failed: " + read.error().to_string()));
    } else if (!whole.count(*read)) {
      outcome.faults.push_back(describe("read a value nobody wrote"));
    }
    if (waiting.empty()) break;
    if (step == lock_at) backend->set_locked(true);
    const std::size_t index = step - 1;
    int pick = 0;
    if (index < picks.size()) {
      // (After a lock, writers fail early and fewer may wait than before.)
      pick = std::min(picks[index], static_cast<int>(waiting.size()) - 1);
    } else if (random != nullptr) {
      pick = static_cast<int>((*random)() % waiting.size());
    }
    outcome.choices.emplace_back(pick, static_cast<int>(waiting.size()));
    backend->grant(waiting.at(pick));
  }
  for (auto& thread : threads) thread.join();
  backend->set_locked(false);

  // The last meta entry written (or deleted) decides.
  auto store = ChunkedCredentialStore::create(backend, kService, 4, 64).value();
  auto read = store.get(kKey, ReadFrom::storage);
  const int last = backend->last_meta_writer();
  if (!read) {
    outcome.faults.push_back(describe("read at the end failed: " + read.error().to_string()));
  } else if (last >= 0 && *read != scenario.changes[last].value) {
    outcome.faults.push_back(describe("the last change of the meta entry is not what is read"));
  } else if (last < 0 && *read != initial) {
    outcome.faults.push_back(describe("the meta entry did not change, yet the value did"));
  }

  // The next save sweeps whatever the race left; a removal leaves nothing.
  if (!store.set(kKey, "hi")) outcome.faults.push_back(describe("a later save failed"));
  if (backend->credentials().size() != 2) {
    outcome.faults.push_back(describe(std::to_string(backend->credentials().size() - 2) + " entries left over"));
  }
  if (!store.remove(kKey) || !backend->credentials().empty()) {
    outcome.faults.push_back(describe("the removal left entries"));
  }
  return outcome;
}

// Runs every order of the writers' steps (and, with `locks`, each with the
// keyring locking before each step in turn); the number of runs.
int run_every_order(const Scenario& scenario, bool locks, std::vector<std::string>& faults) {
  int runs = 0;
  std::vector<int> picks;
  while (true) {
    const Outcome outcome = run(scenario, picks, 0);
    ++runs;
    faults.insert(faults.end(), outcome.faults.begin(), outcome.faults.end());
    if (locks) {
      for (int lock_at = 1; lock_at <= static_cast<int>(outcome.choices.size()); ++lock_at) {
        std::vector<int> same;
        for (const auto& [pick, waiting] : outcome.choices) same.push_back(pick);
        const Outcome locked = run(scenario, same, lock_at);
        ++runs;
        faults.insert(faults.end(), locked.faults.begin(), locked.faults.end());
      }
    }
    // The next order: the last step with another writer to pick.
    int i = static_cast<int>(outcome.choices.size()) - 1;
    while (i >= 0 && outcome.choices[i].first + 1 >= outcome.choices[i].second) --i;
    if (i < 0) break;
    picks.clear();
    for (int j = 0; j < i; ++j) picks.push_back(outcome.choices[j].first);
    picks.push_back(outcome.choices[i].first + 1);
  }
  return runs;
}

const std::string kOneChunk = "hi";      // "aGk=" at chunk size 4
const std::string kTwoChunks = "hello";  // "aGVsbG8="
const std::string kThreeChunks = "hello, w";

TEST(ConcurrentChangesTest, TwoSavesInEveryOrder) {
  // Short values keep the orders few; every call is a step in the first.
  const Scenario scenarios[] = {
      {"over a replaced value", {kTwoChunks, kOneChunk}, {{"yo"}, {kTwoChunks}}, every_call},
      {"over a value of the first layout", {kOneChunk}, {{kTwoChunks}, {"yo"}}, main_calls, false, true},
      {"each writer keeps texts in memory", {kTwoChunks, kOneChunk}, {{kTwoChunks}, {"yo"}}, main_calls, true},
  };
  for (const Scenario& scenario : scenarios) {
    std::vector<std::string> faults;
    const int runs = run_every_order(scenario, false, faults);
    EXPECT_GT(runs, 10) << scenario.name;
    EXPECT_TRUE(faults.empty()) << scenario.name << ": " << faults.size() << " faults in " << runs
                                << " runs, first: " << faults.front();
  }
}

// The keyring locks before each step in turn, in every order of the two
// saves' main steps (a lock between one save's chunk writes is the single
// save's case, in the store's own tests).
TEST(ConcurrentChangesTest, TwoSavesAndALockInEveryOrder) {
  const Scenario scenarios[] = {
      {"two saves", {kTwoChunks, kOneChunk}, {{kThreeChunks}, {"yo"}}, main_calls},
      {"a save and a removal", {kTwoChunks, kOneChunk}, {{std::nullopt}, {kTwoChunks}}, main_calls},
  };
  for (const Scenario& scenario : scenarios) {
    std::vector<std::string> faults;
    const int runs = run_every_order(scenario, true, faults);
    EXPECT_GT(runs, 100) << scenario.name;
    EXPECT_TRUE(faults.empty()) << scenario.name << ": " << faults.size() << " faults in " << runs
                                << " runs, first: " << faults.front();
  }
}

TEST(ConcurrentChangesTest, ThreeSavesInEveryOrder) {
  const Scenario scenario{"three saves", {kOneChunk, kTwoChunks}, {{kThreeChunks}, {kOneChunk}, {"yo"}}, main_calls};
  std::vector<std::string> faults;
  const int runs = run_every_order(scenario, false, faults);
  EXPECT_EQ(runs, 1680);  // 9! / (3! 3! 3!): three writers of three steps each
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << runs << " runs, first: " << faults.front();
}

// Three saves at the grain of every call, four, and two with a removal, in
// random orders (too many to run them all), the keyring locking at a
// random step in a third of them.
TEST(ConcurrentChangesTest, ThreeAndFourWritersInRandomOrders) {
  std::mt19937 random(51);
  const Scenario scenarios[] = {
      {"three", {kOneChunk, kTwoChunks}, {{kThreeChunks}, {kOneChunk}, {"bye, mo!"}}, every_call},
      {"four", {kOneChunk, kTwoChunks}, {{kThreeChunks}, {kOneChunk}, {"bye, mo!"}, {kTwoChunks}}, every_call},
      {"two and a removal", {kOneChunk, kTwoChunks}, {{kThreeChunks}, {std::nullopt}, {"yo"}}, every_call},
  };
  for (const Scenario& scenario : scenarios) {
    std::vector<std::string> faults;
    for (int i = 0; i < 400; ++i) {
      const int lock_at = i % 3 == 0 ? static_cast<int>(random() % 20) + 1 : 0;
      const Outcome outcome = run(scenario, {}, lock_at, &random);
      faults.insert(faults.end(), outcome.faults.begin(), outcome.faults.end());
    }
    EXPECT_TRUE(faults.empty()) << scenario.name << ": " << faults.size() << " faults, first: " << faults.front();
  }
}

// A sign-out while the token is saved: the key is gone or whole at every
// step, and whichever changed the meta entry last decides.
TEST(ConcurrentChangesTest, ASaveAndARemovalInEveryOrder) {
  const Scenario scenarios[] = {
      {"removal and save", {kTwoChunks, kOneChunk}, {{std::nullopt}, {kTwoChunks}}, every_call},
      {"removal of a value of the first layout and save",
       {kOneChunk},
       {{"yo"}, {std::nullopt}},
       every_call,
       false,
       true},
  };
  for (const Scenario& scenario : scenarios) {
    std::vector<std::string> faults;
    const int runs = run_every_order(scenario, false, faults);
    EXPECT_TRUE(faults.empty()) << scenario.name << ": " << faults.size() << " faults in " << runs
                                << " runs, first: " << faults.front();
  }
}

}  // namespace
}  // namespace haspel
