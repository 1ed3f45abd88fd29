// The one write loop: its rule for short, empty and failing write calls, and what it makes of
// real handles that take everything, nothing, or fail.
#include "win/write_all.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win/error_text.h"
#include "win/handle.h"

namespace quarnel::win {
namespace {

std::string ErrText(const Status& s) { return !s.ok() ? s->text() : "<none>"; }
// Zero stands both for success and for an error that carries no system code, such as a write that
// stopped short, so the tests check it together with ErrText.
std::uint32_t ErrCode(const Status& s) { return !s.ok() ? s->code() : 0; }

TEST(WriteInPieces, GoesOnAfterShortWritesAndNeverCallsItSuccessWithBytesLeft) {
  constexpr int kAll = -1;
  struct Call {
    int take;              // units the call takes (kAll: all it is given)
    DWORD fails_with = 0;  // the call fails with this code, having taken `take`
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t max_piece;
    std::vector<Call> calls;
    std::vector<std::pair<std::size_t, DWORD>> given;  // each call's offset and count
    std::size_t written;
    std::string error;  // "<none>" for success
    // Stays 0 where the error is the loop's own "wrote 3 of 10 bytes", since no call failed there.
    DWORD code = 0;
  };
  const Case cases[] = {
      {"all at once", "0123456789", 100, {{kAll}}, {{0, 10}}, 10, "<none>"},
      {"pieces no longer than the limit",
       "0123456789",
       4,
       {{kAll}, {kAll}, {kAll}},
       {{0, 4}, {4, 4}, {8, 2}},
       10,
       "<none>"},
      {"short writes, then the rest",
       "0123456789",
       100,
       {{3}, {5}, {kAll}},
       {{0, 10}, {3, 7}, {8, 2}},
       10,
       "<none>"},
      {"a call that takes nothing",
       "0123456789",
       100,
       {{3}, {0}},
       {{0, 10}, {3, 7}},
       3,
       "wrote 3 of 10 bytes"},
      {"a failing call counts what it took",
       "0123456789",
       100,
       {{3}, {2, ERROR_DISK_FULL}},
       {{0, 10}, {3, 7}},
       5,
       ErrorText(ERROR_DISK_FULL),
       ERROR_DISK_FULL},
      {"nothing to write", "", 100, {}, {}, 0, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::size_t, DWORD>> given;
    const std::string_view text = c.text;
    // The callback plays the row's script, one Call per invocation, and records what it was
    // offered.
    const WriteOutcome outcome =
        WriteInPieces(text, c.max_piece, "bytes", [&](const char* data, DWORD count, DWORD& taken) {
          const std::size_t i = given.size();
          // The offset comes from pointer arithmetic, so the loop must pass pointers into `text`
          // itself. With a limit of 4, ten bytes are offered as {0, 4}, {4, 4} and {8, 2}.
          given.emplace_back(static_cast<std::size_t>(data - text.data()), count);
          // Keeps the script from being read past its end; returning false also ends a loop that
          // would otherwise go on calling.
          if (i >= c.calls.size()) {
            ADD_FAILURE() << "a call too many";
            taken = 0;
            return false;
          }
          const Call& call = c.calls[i];
          // Set before the failure branch, because a failing call may still have taken something:
          // 3 units, then 2 with ERROR_DISK_FULL, make `written` 5.
          taken = call.take == kAll ? count : static_cast<DWORD>(call.take);
          if (call.fails_with != 0) {
            ::SetLastError(call.fails_with);
            return false;
          }
          return true;
        });
    // Also catches a loop that stops too early, which the check inside the callback can't see.
    EXPECT_EQ(given, c.given);
    EXPECT_EQ(outcome.written, c.written);
    EXPECT_EQ(ErrText(outcome.error), c.error);
    EXPECT_EQ(ErrCode(outcome.error), c.code);
  }
}

struct Pipe {
  Handle read;
  Handle write;
};

// `buffer` is only a size suggested to the system, so tests can't rely on exactly that many bytes
// fitting.
Pipe NewPipe(DWORD buffer) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  EXPECT_TRUE(::CreatePipe(&r, &w, nullptr, buffer));
  return {Handle(r), Handle(w)};
}

TEST(WriteAll, APipeGetsEveryByteOfABufferFarLargerThanItsOwn) {
  Pipe pipe = NewPipe(4096);
  std::string sent(3 * 1048576 + 17, '\0');
  // The pattern repeats every 26 bytes, which doesn't divide a power of two, so a lost or repeated
  // block of 4096 bytes shifts the letters after it.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  std::string received;
  // The reader has to run alongside the write, since WriteAll would otherwise block for good once
  // the pipe is full.
  std::thread reader([&] {
    std::vector<char> buf(65536);
    DWORD n = 0;
    while (::ReadFile(pipe.read.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      received.append(buf.data(), n);
    }
  });
  const WriteOutcome outcome = WriteAll(pipe.write.get(), sent);
  // Closing the only writing end makes ReadFile fail once the pipe is drained, which ends the
  // reader's loop; joining before this would hang.
  pipe.write.reset();
  reader.join();
  EXPECT_EQ(ErrText(outcome.error), "<none>");
  EXPECT_EQ(outcome.written, sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(WriteAll, APipeWithoutRoomIsAnErrorWithWhatItTook) {
  // A pipe that does not wait for room takes what fits and then nothing (under Wine, nothing of
  // a buffer that does not fit whole).
  Pipe pipe = NewPipe(4096);
  DWORD mode = PIPE_NOWAIT;
  ASSERT_TRUE(::SetNamedPipeHandleState(pipe.write.get(), &mode, nullptr, nullptr));
  const std::string sent(1048576, 'x');
  const WriteOutcome outcome = WriteAll(pipe.write.get(), sent);
  EXPECT_EQ(ErrText(outcome.error),
            "wrote " + std::to_string(outcome.written) + " of 1048576 bytes");
  EXPECT_EQ(ErrCode(outcome.error), 0u);
  DWORD waiting = 0;
  // Peeking counts the bytes without removing them, and nothing has read from the pipe, so the
  // count is all it ever took.
  ASSERT_TRUE(::PeekNamedPipe(pipe.read.get(), nullptr, 0, nullptr, &waiting, nullptr));
  EXPECT_EQ(waiting, outcome.written);
}

TEST(WriteAll, AHandleThatRefusesTheWriteGivesTheSystemsError) {
  Pipe pipe = NewPipe(4096);
  struct Case {
    const char* what;
    WriteOutcome outcome;
    DWORD code;
  };
  // The writes run while the table is being built; the loop below only checks their outcomes.
  const Case cases[] = {
      {"WriteFile to a pipe's reading end", WriteAll(pipe.read.get(), "abc"), ERROR_ACCESS_DENIED},
      {"WriteConsoleW to a pipe", WriteConsoleAll(pipe.write.get(), L"abc"), ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome.written, 0u);
    EXPECT_EQ(ErrText(c.outcome.error), ErrorText(c.code));
    EXPECT_EQ(ErrCode(c.outcome.error), c.code);
  }
}

}  // namespace
}  // namespace quarnel::win
