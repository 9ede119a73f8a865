// Draws the updater window's pictures: the background (280 x 160, opaque),
// the wrench animation strip (24 frames of 40 x 40 with alpha, side by side)
// and the progress bar (240 x 10, opaque). Usage: updater_art <folder>.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Image {
  int width;
  int height;
  bool alpha;
  std::vector<std::uint8_t> rgba;  // straight alpha
  Image(int w, int h, bool a) : width(w), height(h), alpha(a), rgba(w * h * 4, 0) {}
  void Set(int x, int y, double r, double g, double b, double a = 1.0) {
    std::uint8_t* p = &rgba[(y * width + x) * 4];
    p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
    p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
    p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
    p[3] = static_cast<std::uint8_t>(std::clamp(a * 255.0, 0.0, 255.0));
  }
};

bool WritePng(const Image& image, const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8,
               image.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(image.width * 4);
  for (int y = 0; y < image.height; ++y) {
    int n = 0;
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.rgba[(y * image.width + x) * 4];
      row[n++] = p[0];
      row[n++] = p[1];
      row[n++] = p[2];
      if (image.alpha) row[n++] = p[3];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// Distance from p to the segment a-b.
double Segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// Inside the wrench (in its own frame, centre at the origin, handle along
// the diagonal): a handle bar, an open jaw at one end and a ring at the
// other.
bool InWrench(double x, double y) {
  const double handle = Segment(x, y, -9, 9, 9, -9);
  if (handle <= 3.2) return true;
  // Open jaw at the top right.
  const double jx = x - 11, jy = y + 11;
  const double r = std::hypot(jx, jy);
  if (r <= 7.5) {
    // The slot cut into the jaw, opening outwards along the diagonal.
    const double along = (jx - jy) / std::sqrt(2.0);
    const double across = (jx + jy) / std::sqrt(2.0);
    if (along > -1.0 && std::abs(across) < 2.8) return false;
    return true;
  }
  // Ring at the bottom left.
  const double rx = x + 11, ry = y - 11;
  const double ring = std::hypot(rx, ry);
  return ring <= 6.0 && ring >= 2.8;
}

Image Background() {
  Image image(280, 160, false);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double t = y / 159.0;
      double r = 34 + 14 * t, g = 48 + 20 * t, b = 70 + 26 * t;
      // A soft glow behind the wrench.
      const double glow = std::max(0.0, 1.0 - std::hypot(x - 140.0, y - 60.0) / 70.0);
      r += 40 * glow;
      g += 50 * glow;
      b += 60 * glow;
      // One-pixel frame, lighter on top and left.
      if (x == 0 || y == 0) r = 120, g = 140, b = 170;
      if (x == 279 || y == 159) r = 18, g = 24, b = 36;
      // The groove the progress bar runs in.
      if (x >= 19 && x < 261 && y >= 109 && y < 121) {
        const bool edge = x == 19 || x == 260 || y == 109 || y == 120;
        r = edge ? 16 : 22, g = edge ? 20 : 28, b = edge ? 30 : 40;
      }
      image.Set(x, y, r, g, b);
    }
  }
  return image;
}

Image WrenchStrip() {
  const int frame = 40, frames = 24;
  Image image(frame * frames, frame, true);
  const double pi = std::acos(-1.0);
  for (int f = 0; f < frames; ++f) {
    const double angle = 2 * pi * f / frames;
    const double c = std::cos(angle), s = std::sin(angle);
    for (int y = 0; y < frame; ++y) {
      for (int x = 0; x < frame; ++x) {
        int covered = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            const double px = x + (sx + 0.5) / 4 - 20, py = y + (sy + 0.5) / 4 - 20;
            if (InWrench(c * px + s * py, -s * px + c * py)) ++covered;
          }
        }
        if (covered == 0) continue;
        const double shade = 0.8 + 0.2 * (1.0 - y / 39.0);
        image.Set(f * frame + x, y, 225 * shade, 230 * shade, 240 * shade, covered / 16.0);
      }
    }
  }
  return image;
}

Image ProgressBar() {
  Image image(240, 10, false);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double t = x / 239.0;
      const double light = y < 4 ? 1.15 - 0.05 * y : 1.0 - 0.05 * (y - 4);
      image.Set(x, y, (40 + 30 * t) * light, (170 + 40 * t) * light, (90 + 140 * t) * light);
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: updater_art <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const bool ok = WritePng(Background(), folder / "background.png") &&
                  WritePng(WrenchStrip(), folder / "wrench_animation.png") &&
                  WritePng(ProgressBar(), folder / "progress_bar.png");
  if (!ok) std::fprintf(stderr, "updater_art: cannot write into %s\n", argv[1]);
  return ok ? 0 : 1;
}
