// Figures for keeping log records when someone moves or deletes a live log file (never tests).
// Each figure is the cost of one 140-byte record under one way of handling the file, in the same
// run, against the plain append to a handle kept open (the baseline):
//   hold, no delete sharing   the handle is kept open and a move or delete is refused: the write
//                             itself is the whole cost (ratio 1 by construction; measured to
//                             show the noise)
//   hold, detect by path      the handle is kept open with delete sharing, and before each write
//                             the path is opened to compare its file identity with the handle's
//                             (the cheapest check that sees a move as well as a delete)
//   hold, detect by handle    as above, but the handle alone is asked for its delete state and
//                             its current name
//   open per record           nothing is held between records: open, append, close
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace {

using namespace quarnel;

constexpr int kRecordsPerSample = 200;
constexpr int kSamples = 25;
const std::string kRecord = std::string(139, 'r') + "\n";

HANDLE OpenAppend(const std::wstring& path, DWORD share) {
  return ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, share, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Append(HANDLE h) {
  DWORD n = 0;
  ::WriteFile(h, kRecord.data(), static_cast<DWORD>(kRecord.size()), &n, nullptr);
}

bool SameFile(HANDLE held, const std::wstring& path) {
  win::Handle at(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!at) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return ::GetFileInformationByHandle(held, &a) && ::GetFileInformationByHandle(at.get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool StillAtPath(HANDLE held, const std::wstring& final_path) {
  FILE_STANDARD_INFO info{};
  if (!::GetFileInformationByHandleEx(held, FileStandardInfo, &info, sizeof info) ||
      info.DeletePending) {
    return false;
  }
  wchar_t name[MAX_PATH * 2];
  const DWORD n = ::GetFinalPathNameByHandleW(held, name, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  return n > 0 && final_path == std::wstring(name, n);
}

template <class F>
bench::Summary Measure(F&& per_record) {
  std::vector<double> ms;
  for (int s = 0; s < kSamples; ++s) {
    ms.push_back(bench::TimeMs([&] {
                   for (int i = 0; i < kRecordsPerSample; ++i) per_record();
                 }) /
                 kRecordsPerSample);
  }
  return bench::Summarize(std::move(ms));
}

}  // namespace

int main() {
  test::TempDir dir;
  const std::wstring path = win::Widen(dir.file("quarnel-err.log"));
  constexpr DWORD kNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
  constexpr DWORD kAll = kNoDelete | FILE_SHARE_DELETE;

  win::Handle held(OpenAppend(path, kNoDelete));
  win::Handle shared(OpenAppend(path, kAll));
  wchar_t name[MAX_PATH * 2];
  const DWORD n = ::GetFinalPathNameByHandleW(shared.get(), name, MAX_PATH * 2, 0);
  const std::wstring final_path(name, n);
  if (!held || !shared || n == 0 || !SameFile(shared.get(), path) ||
      !StillAtPath(shared.get(), final_path)) {
    std::printf("setup failed: %lu\n", ::GetLastError());
    return 1;
  }

  std::printf("one 140-byte record, %d records a sample, %d samples; per record:\n",
              kRecordsPerSample, kSamples);
  // Interleaved twice, so that a change in the machine's load shows as a change between runs.
  for (int round = 0; round < 2; ++round) {
    const bench::Summary baseline = Measure([&] { Append(held.get()); });
    const bench::Summary hold = Measure([&] { Append(held.get()); });
    const bench::Summary by_path = Measure([&] {
      if (SameFile(shared.get(), path)) Append(shared.get());
    });
    const bench::Summary by_handle = Measure([&] {
      if (StillAtPath(shared.get(), final_path)) Append(shared.get());
    });
    const bench::Summary per_record = Measure([&] {
      win::Handle h(OpenAppend(path, kNoDelete));
      Append(h.get());
    });
    bench::Print("append to a held handle (baseline)", baseline);
    bench::Print("hold, no delete sharing", hold);
    bench::Print("hold, detect by path", by_path);
    bench::Print("hold, detect by handle", by_handle);
    bench::Print("open per record", per_record);
    bench::PrintRatio("hold, no delete sharing / baseline", hold, baseline, 1.3);
    bench::PrintRatio("hold, detect by path / baseline", by_path, baseline, 1.3);
    bench::PrintRatio("hold, detect by handle / baseline", by_handle, baseline, 1.3);
    bench::PrintRatio("open per record / baseline", per_record, baseline, 1.3);
  }
  return 0;
}
