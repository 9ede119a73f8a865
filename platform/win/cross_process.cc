#include "platform/win/cross_process.h"

#include "platform/win/core.h"

namespace win {
namespace internal {
void StartCrossProcess() {}
void StopCrossProcess() {}
void WriteRecord(HWND) {}
void RemoveRecord(std::uint64_t) {}
HWND FindRemoteWindow(const wchar_t*, const wchar_t*, HWND) { return nullptr; }
bool RemoteIsWindow(HWND) { return false; }
int RemoteGetText(HWND, std::wstring*) { return -1; }
BOOL RemotePostMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
}  // namespace internal
void AcceptFromOtherProcesses(const std::wstring&, std::vector<UINT>) {}
std::filesystem::path WindowRecordFolder() { return {}; }
}  // namespace win
