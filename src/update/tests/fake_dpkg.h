// A dpkg database of the test's own (an administrative folder for
// dpkg-query --admindir): the packages it names as installed, each with the
// list of the paths it installed.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace meterlo::update::testing {

struct FakePackage {
  // As dpkg names its list: "meterlo", or "libc6:amd64" for a package that
  // may be installed for several architectures at once (Multi-Arch: same).
  std::string name;
  std::vector<std::string> paths;
};

inline void write_dpkg_database(const std::filesystem::path& admin_dir, const std::vector<FakePackage>& packages) {
  std::string status;
  for (const FakePackage& package : packages) {
    const auto colon = package.name.find(':');
    status += "Package: " + package.name.substr(0, colon) +
              "\nStatus: install ok installed\nMaintainer: Test <test@example.invalid>\n";
    status += colon == std::string::npos ? "Architecture: all\n"
                                         : "Architecture: " + package.name.substr(colon + 1) + "\nMulti-Arch: same\n";
    status += "Version: 1.0\nDescription: test package\n\n";
    std::string list = "/.\n";
    for (const std::string& path : package.paths) list += path + "\n";
    meterlo::testing::write_text(admin_dir / "info" / (package.name + ".list"), list);
  }
  meterlo::testing::write_text(admin_dir / "status", status);
  // The database's format of today, whose lists carry the architecture of
  // Multi-Arch: same packages in their names.
  meterlo::testing::write_text(admin_dir / "info" / "format", "1\n");
}

}  // namespace meterlo::update::testing
