// What the page asks of a file chooser ("plugin:dialog|open") and how the
// chosen paths answer it. Free of GTK, so the rules are tested without a
// display; the chooser itself is file_dialog.h.
//
// Threads: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"

namespace meterlo::shell {

// One entry of the chooser's type list: "Meterlo backup" with {"age"}.
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogRequest {
  bool directory = false;  // choose folders instead of files
  bool multiple = false;   // allow several; the answer is then a list
  std::optional<std::string> title;
  std::vector<FileDialogFilter> filters;
};

// Reads the call's arguments `directory`, `multiple`, `title` and `filters`
// ([{name, extensions}]); absent or null ones take their defaults, other
// members are ignored. A value of the wrong type is an error text.
meterlo::Result<FileDialogRequest, std::string> read_file_dialog_request(const json::Value& args);

// The request in the argument form, every member written (for the log of
// the test hook).
std::string file_dialog_request_json(const FileDialogRequest& request);

// The answer for the chosen paths, as the file system spells them (bytes):
// null when nothing was chosen (cancelled), the path, or with `multiple` the
// list of paths. A path that is not UTF-8 cannot reach the page: error.
meterlo::Result<std::string, std::string> file_dialog_answer(const FileDialogRequest& request,
                                                             const std::vector<std::string>& paths);

// Test builds' stand-in for the chooser: the first line of `answers_file`
// is the chosen path, an empty line (or an empty file) a cancelled chooser.
// The file is read anew for every chooser, so a test can change it between
// two. An unreadable file is an error text.
meterlo::Result<std::vector<std::string>, std::string> read_test_dialog_answer(
    const std::filesystem::path& answers_file);

}  // namespace meterlo::shell
