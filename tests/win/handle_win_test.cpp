// The handle owners: what they close, what they give up, and the last error they keep.
#include "win/handle.h"

#include <gtest/gtest.h>

namespace quarnel::win {
namespace {

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != FALSE;
}

// Kernel handles whose close leaves an error code behind, as a failing close or a hooked one
// does.
struct ClobberingTraits : KernelHandleTraits {
  static void Close(Type h) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_INVALID_HANDLE);
  }
};
using ClobberingHandle = UniqueHandle<ClobberingTraits>;

TEST(Handle, ClosingKeepsTheLastError) {
  // reset() and the destructor both may close between a failing call and the GetLastError that
  // reads its code. Everything is read before the first assertion, which may open handles of
  // its own.
  const HANDLE first = NewEvent();
  const HANDLE second = NewEvent();
  ClobberingHandle owner(first);
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  owner.reset(second);
  const DWORD after_reset = ::GetLastError();
  const bool first_open = IsOpen(first);
  {
    ClobberingHandle moved = std::move(owner);
    ::SetLastError(ERROR_ACCESS_DENIED);
  }
  const DWORD after_scope = ::GetLastError();
  const bool second_open = IsOpen(second);

  EXPECT_EQ(after_reset, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(first_open);
  EXPECT_EQ(after_scope, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(second_open);
}

TEST(Handle, ReleaseGivesUpWithoutClosing) {
  Handle owner(NewEvent());
  const HANDLE raw = owner.release();
  EXPECT_FALSE(owner.valid());
  owner.reset();
  ASSERT_TRUE(IsOpen(raw));
  ::CloseHandle(raw);

  // INVALID_HANDLE_VALUE, what CreateFileW fails with, is no handle either.
  Handle none(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace quarnel::win
