// Whole-file reads of definitions on Windows, with the system's own error texts.
#include "definitions/definition_file.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::definitions {
namespace {

Error PathError(std::string_view op, std::string_view path, DWORD code) {
  return win::PrefixedError(std::string(op) + " " + std::string(path) + ": ", code);
}

}  // namespace

Result<std::string> ReadDefinitionFile(const std::string& path) {
  const std::wstring wpath = win::Widen(path);
  WIN32_FILE_ATTRIBUTE_DATA attrs;
  if (!::GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &attrs)) {
    // The code is taken once, right after the failed call, because later system calls may replace
    // the thread's last error.
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH) {
      return PathError("open", path, code);
    }
    // Any other status failure: the open below reports its own.
  } else if ((attrs.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Error("read " + path + ": is a directory");
  } else if (const std::uint64_t size =
                 (static_cast<std::uint64_t>(attrs.nFileSizeHigh) << 32) | attrs.nFileSizeLow;
             size > kMaxDefinitionBytes) {
    // The size arrives as two 32-bit halves. A high half of 1 with a low half of 0 is 4294967296
    // bytes; the low half alone would read as 0 and pass the limit.
    return FileTooLargeError(path, size);
  }

  // Sharing read, write and delete lets other programs keep the file open for writing, or rename
  // or delete it, while it is read here.
  win::Handle file(::CreateFileW(wpath.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return PathError("open", path, ::GetLastError());

  std::string bytes;
  LARGE_INTEGER size;
  // The size only saves reallocations. If the query fails or gives 0, the loop still reads to the
  // end, and the max_size check keeps reserve from throwing length_error.
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
      static_cast<unsigned long long>(size.QuadPart) < bytes.max_size()) {
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      return PathError("read", path, ::GetLastError());
    }
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    bytes.append(chunk, got);
    if (bytes.size() > kMaxDefinitionBytes) return FileTooLargeError(path, bytes.size());  // grew
  }
  return bytes;
}

}  // namespace quarnel::definitions
