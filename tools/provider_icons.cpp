// Build-time tool: draws the provider icons the pages show (their SVG or
// PNG files) at the size the floating widget draws them, into a C++ source
// of premultiplied ARGB32 pixels (cairo's format). The resident then shows
// them without an image decoder: reading an SVG at run time loads librsvg,
// whose pages alone would stay in the resident's memory all day.
//
//   meterlo_provider_icons FOLDER SIZE OUT.cpp
//     Reads FOLDER/<provider>.svg, else FOLDER/<provider>.png, for each
//     provider, each drawn at SIZE x SIZE as the pages' files are drawn;
//     a provider with neither file gets no icon. Exit 0, or 1 with the
//     reason on stderr.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view kProviders[] = {"anthropic", "openai", "google", "z_ai"};

// Straight RGBA to cairo's premultiplied native-endian words.
std::uint32_t premultiplied(const guchar* p, int channels) {
  const unsigned a = channels == 4 ? p[3] : 255;
  const auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
  return (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: meterlo_provider_icons FOLDER SIZE OUT.cpp\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  const std::string_view size_text = argv[2];
  int size = 0;
  const auto parsed = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (parsed.ec != std::errc() || parsed.ptr != size_text.data() + size_text.size() || size < 1 || size > 256) {
    std::fprintf(stderr, "meterlo_provider_icons: not a size: %s\n", argv[2]);
    return 1;
  }

  std::string out =
      "// Written by meterlo_provider_icons from the pages' provider icons: do not edit.\n"
      "#include \"resident/provider_icon_pixels.h\"\n\n"
      "namespace meterlo::shell {\nnamespace {\n";
  std::string table;
  for (const auto provider : kProviders) {
    std::filesystem::path file;
    for (const char* extension : {".svg", ".png"}) {
      const auto candidate = folder / (std::string(provider) + extension);
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error)) {
        file = candidate;
        break;
      }
    }
    if (file.empty()) continue;
    // Drawn as the loader the resident used draws it: scaled to the square.
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file.c_str(), size, size, FALSE, &error);
    if (pixbuf == nullptr) {
      std::fprintf(stderr, "meterlo_provider_icons: cannot read %s: %s\n", file.c_str(),
                   error != nullptr ? error->message : "no image");
      if (error != nullptr) g_error_free(error);
      return 1;
    }
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
    out += "const std::uint32_t k_" + std::string(provider) + "[] = {";
    for (int y = 0; y < h; ++y) {
      out += "\n   ";
      for (int x = 0; x < w; ++x) {
        char word[16];
        std::snprintf(word, sizeof word, " 0x%08x,", premultiplied(in + y * stride + x * channels, channels));
        out += word;
      }
    }
    out += "\n};\n";
    table += "    {\"" + std::string(provider) + "\", " + std::to_string(w) + ", " + std::to_string(h) + ", k_" +
             std::string(provider) + "},\n";
    g_object_unref(pixbuf);
  }
  out += "}  // namespace\n\nstd::span<const ProviderIconPixels> provider_icon_pixels() {\n";
  if (table.empty()) {
    out += "  return {};\n";
  } else {
    out += "  static const ProviderIconPixels kIcons[] = {\n" + table + "  };\n  return kIcons;\n";
  }
  out += "}\n\n}  // namespace meterlo::shell\n";

  const std::filesystem::path target = argv[3];
  const std::filesystem::path temporary = target.string() + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) {
      std::fprintf(stderr, "meterlo_provider_icons: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::fprintf(stderr, "meterlo_provider_icons: cannot write %s: %s\n", target.c_str(), error.message().c_str());
    return 1;
  }
  return 0;
}
