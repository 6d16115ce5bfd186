// Build-time tool: writes the program's icon (app/app_icon.h) into an icon
// theme folder as PNG files.
//
//   meterlo_icons FOLDER NAME SIZE...
//     Writes FOLDER/SIZExSIZE/apps/NAME.png for each SIZE, each drawn at its
//     own size. Exit 0, or 1 with the reason on stderr.
#include <png.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app_icon.h"

namespace {

constexpr int kLargestSize = 1024;

bool write_png(const std::filesystem::path& file, int size, const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "meterlo_icons: cannot write %s: %s\n", file.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: meterlo_icons FOLDER NAME SIZE...\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  const std::string name = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string_view text = argv[i];
    int size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size() || size < 1 || size > kLargestSize) {
      std::fprintf(stderr, "meterlo_icons: not an icon size: %s\n", argv[i]);
      return 1;
    }
    const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
    const auto apps = folder / dimensions / "apps";
    std::error_code ec;
    std::filesystem::create_directories(apps, ec);
    if (ec) {
      std::fprintf(stderr, "meterlo_icons: cannot create %s: %s\n", apps.c_str(), ec.message().c_str());
      return 1;
    }
    if (!write_png(apps / (name + ".png"), size, meterlo::app::draw_app_icon(size))) return 1;
  }
  return 0;
}
