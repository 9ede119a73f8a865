// TID_UI on the window layer's one UI loop.
#include "platform/cef/threads.h"
#include "platform/win/ui_loop.h"

namespace cef_layer {
namespace {

// Forwards to the window layer's loop; a delay of zero or less becomes an immediate post.
class WindowLayerUiLoop : public UiLoop {
 public:
  bool Post(std::function<void()> task, int64 delay_ms) override {
    if (delay_ms <= 0) return win::PostTask(std::move(task));
    return win::PostDelayedTask(std::move(task), std::chrono::milliseconds(delay_ms));
  }
  bool IsCurrent() override { return win::IsUIThread(); }
  bool Run() override { return win::RunMessageLoop(); }
  void Quit() override { win::QuitMessageLoop(); }
};

}  // namespace

// Only GetUiLoop calls this, once, when no test loop is installed.
std::shared_ptr<UiLoop> CreateWindowLayerUiLoop() {
  return std::make_shared<WindowLayerUiLoop>();
}

}  // namespace cef_layer
