// PNG output of frames and the writer that keeps frame_dump_dir current.
#include <png.h>
#include <unistd.h>

#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <thread>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/win/core.h"

namespace win {
namespace internal {
namespace {

// One queued write. The shared_ptr keeps the frame alive until the writer thread has encoded it,
// even after the window publishes a newer one.
struct DumpJob {
  std::wstring class_name;
  std::shared_ptr<const Frame> frame;
};

// State shared by QueueFrameDump, StopFrameDump and the writer thread, all guarded by mu. Because
// pending is keyed by window serial, an unwritten frame is replaced by that window's newer one.
// busy is true while a job is being written outside the lock.
struct Dumper {
  std::mutex mu;
  std::condition_variable cv;
  std::filesystem::path folder;
  std::map<std::uint64_t, DumpJob> pending;  // newest frame per window
  bool stop = false;
  bool busy = false;
  std::thread thread;
};

// Allocated once and never deleted, so the writer thread and late callers never meet a destroyed
// Dumper during static teardown.
Dumper& D() {
  static auto* dumper = new Dumper;
  return *dumper;
}

// Class names may hold anything; file names keep a safe subset.
std::string FileSafe(const std::wstring& name) {
  std::string out;
  for (wchar_t c : name) {
    const bool safe = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                      (c >= L'0' && c <= L'9') || c == L'_' || c == L'-' || c == L'.';
    // Each character outside the kept set becomes one underscore: L"my win" gives "my_win". A name
    // with no characters gives "window".
    out += safe ? static_cast<char>(c) : '_';
  }
  return out.empty() ? "window" : out;
}

void DumpThread() {
  Dumper& d = D();
  std::unique_lock lock(d.mu);
  for (;;) {
    // Once stop is set, the loop keeps taking jobs until pending is empty. Only then does it
    // return, so the join in StopFrameDump writes everything already queued.
    d.cv.wait(lock, [&] { return d.stop || !d.pending.empty(); });
    if (d.pending.empty() && d.stop) return;
    // The map is ordered by serial, so the lowest serial goes first.
    auto it = d.pending.begin();
    const std::uint64_t serial = it->first;
    DumpJob job = std::move(it->second);
    d.pending.erase(it);
    d.busy = true;
    const std::filesystem::path folder = d.folder;
    // The folder is copied before the lock is released, and encoding runs unlocked. Meanwhile
    // QueueFrameDump can keep replacing pending frames without waiting for the PNG write.
    lock.unlock();
    // For example, serial 42 and class "Edit" give "<folder>/42-Edit.png". Each dump of the same
    // window overwrites that window's file.
    const auto path = folder / (std::to_string(serial) + "-" + FileSafe(job.class_name) + ".png");
    if (!WriteFramePng(*job.frame, path)) LOG(WARNING) << "frame dump failed: " << path;
    lock.lock();
    d.busy = false;
    d.cv.notify_all();
  }
}

// Rows are converted one at a time into a reused buffer. Any libpng error longjmps back to the
// setjmp below, which frees both libpng structures and returns false.
bool WritePngFile(const Frame& frame, FILE* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<BYTE> row(static_cast<std::size_t>(frame.width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < frame.height; ++y) {
    const BYTE* in = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width * 4;
    for (int x = 0; x < frame.width; ++x) {
      // Source pixels are stored B, G, R, A, while the PNG rows are written R, G, B, A.
      const BYTE b = in[x * 4], g = in[x * 4 + 1], r = in[x * 4 + 2], a = in[x * 4 + 3];
      BYTE* out = &row[static_cast<std::size_t>(x) * 4];
      // Premultiplied to straight alpha.
      auto straight = [a](BYTE c) {
        // Rounded division undoes premultiplication. For c = 64, a = 128: (64 * 255 + 64) / 128 =
        // 128. Pixels with a = 0 become 0, and min caps colour values that exceed their alpha at
        // 255.
        return a == 0 ? BYTE{0} : static_cast<BYTE>(std::min(255, (c * 255 + a / 2) / a));
      };
      out[0] = straight(r);
      out[1] = straight(g);
      out[2] = straight(b);
      out[3] = a;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Does nothing when the setting is empty or a writer thread already runs, so repeated calls are
// harmless. The folder is created before the thread starts.
void StartFrameDump() {
  const std::string folder = base::GetSetting("frame_dump_dir");
  if (folder.empty()) return;
  Dumper& d = D();
  std::lock_guard lock(d.mu);
  if (d.thread.joinable()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) {
    LOG(ERROR) << "frame_dump_dir is not a folder: " << folder;
    return;
  }
  d.folder = folder;
  d.stop = false;
  d.thread = std::thread(DumpThread);
}

// The thread is moved out under the lock but joined without it, because the writer needs mu to
// drain the queue. Once the thread is moved out it is no longer joinable, so QueueFrameDump stops
// accepting jobs. Clearing stop lets a later StartFrameDump begin again.
void StopFrameDump() {
  Dumper& d = D();
  std::thread thread;
  {
    std::lock_guard lock(d.mu);
    d.stop = true;
    d.cv.notify_all();
    thread = std::move(d.thread);
  }
  if (thread.joinable()) thread.join();  // writes what is still pending first
  std::lock_guard lock(d.mu);
  d.pending.clear();
  d.stop = false;
}

void QueueFrameDump(std::uint64_t serial, const std::wstring& class_name,
                    std::shared_ptr<const Frame> frame) {
  Dumper& d = D();
  std::lock_guard lock(d.mu);
  // Frames are dropped when no writer thread is running or when the frame has no pixels.
  if (!d.thread.joinable() || !frame || frame->width == 0 || frame->height == 0) return;
  // Replaces any frame of the same window that is still waiting.
  d.pending[serial] = DumpJob{class_name, std::move(frame)};
  d.cv.notify_all();
}

}  // namespace internal

using namespace internal;

// The shared_ptr is copied under S().mu, so the caller keeps this frame even if the window
// publishes another or is destroyed.
std::shared_ptr<const Frame> GetWindowFrame(HWND hwnd) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w ? w->frame : nullptr;
}

bool WriteWindowFramePng(HWND hwnd, const std::filesystem::path& path) {
  auto frame = GetWindowFrame(hwnd);
  return frame && WriteFramePng(*frame, path);
}

bool WriteFramePng(const Frame& frame, const std::filesystem::path& path) {
  // The pixel buffer must match the size exactly: a 2x3 frame needs 24 bytes.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height * 4) {
    return false;
  }
  std::filesystem::path temp = path;
  // The temporary file sits next to the target and carries the process id, so processes writing
  // the same path use different temporaries. Readers of path see the old file or the finished one.
  temp += ".tmp-" + std::to_string(::getpid());
  // The "e" mode flag (glibc) opens the file with close-on-exec.
  FILE* file = std::fopen(temp.c_str(), "wbe");
  if (!file) {
    LOG(WARNING) << "cannot write " << temp;
    return false;
  }
  const bool written = WritePngFile(frame, file);
  // fclose flushes buffered data, so its failure also means the PNG is incomplete and the
  // temporary file is removed.
  const bool closed = std::fclose(file) == 0;
  std::error_code ec;
  if (!written || !closed) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    LOG(WARNING) << "cannot rename " << temp << ": " << ec.message();
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace win
