// The image library of the Windows build (one DLL from the npm registry, its C++ binding compiled
// here with MinGW) links and runs: PNG and JPEG written and read back through memory, a region's
// pixels, and a file name in Chinese, under Wine. The exit code says the verdict.
#include <vips/vips8>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what);
  }
}

}  // namespace

int main(int, char** argv) {
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "FAILED: the image library does not start: %s\n", vips_error_buffer());
    return 1;
  }
  try {
    // A 64 × 48 picture: red left half, blue right half, opaque.
    const vips::VImage left =
        vips::VImage::black(32, 48, vips::VImage::option()->set("bands", 3)).new_from_image({255, 0, 0});
    const vips::VImage right =
        vips::VImage::black(32, 48, vips::VImage::option()->set("bands", 3)).new_from_image({0, 0, 255});
    const vips::VImage picture = left.join(right, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR);

    void* png = nullptr;
    size_t png_size = 0;
    picture.write_to_buffer(".png", &png, &png_size);
    const vips::VImage back = vips::VImage::new_from_buffer(png, png_size, "");
    check(back.width() == 64 && back.height() == 48 && back.bands() == 3, "PNG comes back the same size");
    const std::vector<double> at_left = back.getpoint(5, 5), at_right = back.getpoint(50, 40);
    check(at_left == std::vector<double>{255, 0, 0} && at_right == std::vector<double>{0, 0, 255},
          "PNG comes back with its pixels");
    g_free(png);

    void* jpeg = nullptr;
    size_t jpeg_size = 0;
    picture.write_to_buffer(".jpg", &jpeg, &jpeg_size, vips::VImage::option()->set("Q", 95));
    const vips::VImage decoded = vips::VImage::new_from_buffer(jpeg, jpeg_size, "");
    const std::vector<double> red = decoded.getpoint(5, 5);
    check(decoded.width() == 64 && red[0] > 240 && red[2] < 15, "JPEG comes back close");
    g_free(jpeg);

    vips::VRegion region = vips::VRegion::new_from_image(back);
    region.prepare(30, 10, 4, 1);
    const VipsPel* row = region.addr(30, 10);
    check(row[0] == 255 && row[3 * 3 + 2] == 255, "a region reads across the halves");

    const std::filesystem::path file = std::filesystem::temp_directory_path() / u8"样品.png";
    const std::string name(reinterpret_cast<const char*>(file.u8string().c_str()));
    picture.write_to_file(name.c_str());
    check(vips::VImage::new_from_file(name.c_str()).width() == 64, "a file named in Chinese is written and read");
    std::filesystem::remove(file);
  } catch (const vips::VError& e) {
    std::fprintf(stderr, "FAILED: %s\n", e.what());
    ++failures;
  }
  std::printf("windows image library: %s %s\n", vips_version_string(), failures ? "FAILED" : "ok");
  vips_shutdown();
  return failures ? 1 : 0;
}
