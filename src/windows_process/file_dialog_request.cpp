/*
 * Validates the args of a dialog call into a FileDialogRequest, writes a request back out as
 * compact JSON for the test log, and turns chosen paths into the JSON text answered to the page.
 * Absent and null members both mean "not given": flags default to false and no title or filters
 * are set, and the first invalid member ends reading with an error message. A test helper reads
 * the chooser's answer from the first line of a file instead of from a user.
 */
#include "windows_process/file_dialog_request.h"

#include <glib.h>

#include <fstream>

#include "meterlo/json_text.h"

namespace meterlo::shell {
namespace {

// Every argument error shares this prefix, so the page sees one kind of message.
std::string invalid(std::string_view what) { return "invalid dialog arguments: " + std::string(what); }

// nullopt when absent or null.
const json::Value* member(const json::Value& args, const char* name) {
  const auto found = args.find(name);
  if (found == args.end() || found->is_null()) return nullptr;
  return &*found;
}

// An absent or null flag reads as false; any other non-boolean value is an error naming the
// member.
meterlo::Result<bool, std::string> flag(const json::Value& args, const char* name) {
  const json::Value* value = member(args, name);
  if (value == nullptr) return false;
  if (!value->is_boolean()) return meterlo::fail(invalid(std::string(name) + " must be a boolean"));
  return value->get<bool>();
}

// A filter must be an object with a text name and an array of extensions; all of these are checked
// before any extension is read.
meterlo::Result<FileDialogFilter, std::string> read_filter(const json::Value& entry) {
  const auto name = entry.is_object() ? entry.find("name") : entry.end();
  const auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
  if (!entry.is_object() || name == entry.end() || !name->is_string() || extensions == entry.end() ||
      !extensions->is_array()) {
    return meterlo::fail(invalid("a filter needs a name and a list of extensions"));
  }
  FileDialogFilter filter{name->get<std::string>(), {}};
  // An empty extension is rejected, since it would become the bare pattern "*.".
  for (const auto& extension : *extensions) {
    if (!extension.is_string() || extension.get<std::string>().empty()) {
      return meterlo::fail(invalid("an extension must be a non-empty text"));
    }
    filter.extensions.push_back(extension.get<std::string>());
  }
  return filter;
}

bool is_utf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

}  // namespace

// Members are checked in the order directory, multiple, title, filters, and the first error found
// is the one returned.
meterlo::Result<FileDialogRequest, std::string> read_file_dialog_request(const json::Value& args) {
  FileDialogRequest request;
  auto directory = flag(args, "directory");
  if (!directory) return meterlo::fail(directory.error());
  auto multiple = flag(args, "multiple");
  if (!multiple) return meterlo::fail(multiple.error());
  request.directory = *directory;
  request.multiple = *multiple;
  if (const json::Value* title = member(args, "title")) {
    if (!title->is_string()) return meterlo::fail(invalid("title must be a text"));
    request.title = title->get<std::string>();
  }
  if (const json::Value* filters = member(args, "filters")) {
    if (!filters->is_array()) return meterlo::fail(invalid("filters must be a list"));
    for (const auto& entry : *filters) {
      auto filter = read_filter(entry);
      if (!filter) return meterlo::fail(filter.error());
      request.filters.push_back(std::move(filter).value());
    }
  }
  return request;
}

// Writes the members in a fixed order with an absent title as null, so a request with no title and
// no filters gives {"directory":false,"multiple":false,"title":null,"filters":[]}.
std::string file_dialog_request_json(const FileDialogRequest& request) {
  std::string text = "{\"directory\":";
  text += request.directory ? "true" : "false";
  text += ",\"multiple\":";
  text += request.multiple ? "true" : "false";
  text += ",\"title\":" + (request.title ? json::string_text(*request.title) : std::string("null"));
  text += ",\"filters\":[";
  for (std::size_t i = 0; i < request.filters.size(); ++i) {
    const auto& filter = request.filters[i];
    if (i > 0) text += ',';
    text += "{\"name\":" + json::string_text(filter.name) + ",\"extensions\":[";
    for (std::size_t j = 0; j < filter.extensions.size(); ++j) {
      if (j > 0) text += ',';
      text += json::string_text(filter.extensions[j]);
    }
    text += "]}";
  }
  text += "]}";
  return text;
}

// A single non-UTF-8 path fails the whole answer, since it cannot be written as JSON text.
meterlo::Result<std::string, std::string> file_dialog_answer(const FileDialogRequest& request,
                                                             const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (!is_utf8(path)) return meterlo::fail(std::string("the chosen path is not valid UTF-8"));
  }
  // No paths means cancelled and gives JSON null; without multiple only the first path is sent,
  // and with it even one path is sent as a list.
  if (paths.empty()) return std::string("null");
  if (!request.multiple) return json::string_text(paths.front());
  std::string list = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) list += ',';
    list += json::string_text(paths[i]);
  }
  return list + "]";
}

meterlo::Result<std::vector<std::string>, std::string> read_test_dialog_answer(
    const std::filesystem::path& answers_file) {
  std::ifstream in(answers_file, std::ios::binary);
  // Only a file that cannot be opened is an error; an empty file reads as an empty first line.
  if (!in) return meterlo::fail("cannot read the dialog answers file " + answers_file.string());
  std::string line;
  std::getline(in, line);
  // A trailing carriage return is dropped so a file written with CRLF line ends gives the same
  // path; an empty line then means cancelled.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::vector<std::string>{};
  // The whole first line is taken as one path, so the test answer can hold at most one path.
  return std::vector<std::string>{line};
}

}  // namespace meterlo::shell
