/*
 * Gives the shared piecewise loop its two Win32 calls, WriteFile for bytes and WriteConsoleW for
 * UTF-16 units; each lambda only turns BOOL into bool, so GetLastError still holds the call's code
 * when the loop reads it.
 */
#include "win/write_all.h"

namespace quarnel::win {

WriteOutcome WriteAll(HANDLE handle, std::string_view bytes) {
  return WriteInPieces(bytes, kMaxWritePiece, "bytes",
                       [handle](const char* data, DWORD count, DWORD& taken) {
                         return ::WriteFile(handle, data, count, &taken, nullptr) != FALSE;
                       });
}

WriteOutcome WriteConsoleAll(HANDLE console, std::wstring_view text) {
  return WriteInPieces(text, kMaxConsolePiece, "UTF-16 units",
                       [console](const wchar_t* data, DWORD count, DWORD& taken) {
                         return ::WriteConsoleW(console, data, count, &taken, nullptr) != FALSE;
                       });
}

}  // namespace quarnel::win
