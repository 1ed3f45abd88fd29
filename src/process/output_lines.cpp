#include "process/output_lines.h"

#include <algorithm>
#include <cstdio>

namespace quarnel::process {
namespace {

constexpr std::size_t kMinLine = 8;  // room for a whole UTF-8 sequence and the line break

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that lead byte c begins; 1 for any other byte.
std::size_t SequenceLength(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

void AppendOneLine(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

std::string Marked(std::string_view time) {
  std::string line(kMark);
  line += time;
  line += ' ';
  return line;
}

}  // namespace

LineCutter::LineCutter(std::size_t max_line) : max_line_(std::max(max_line, kMinLine)) {}

void LineCutter::Take(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    // The line may take `room` more bytes before its break; a break right after them still fits.
    const std::size_t room = max_line_ - 1 - partial_.size();
    const std::size_t nl = bytes.substr(0, room + 1).find('\n');
    if (nl != std::string_view::npos) {
      // This line ends the unfinished one; the lines after it go along in one piece, as long
      // as each of them fits.
      std::size_t end = nl + 1;
      for (;;) {
        const std::size_t last = bytes.substr(end, max_line_).rfind('\n');
        if (last == std::string_view::npos) break;
        end += last + 1;
      }
      out += partial_;
      out += bytes.substr(0, end);
      partial_.clear();
      bytes.remove_prefix(end);
    } else if (bytes.size() <= room) {
      partial_ += bytes;
      return;
    } else {
      Cut(bytes, out);
    }
  }
}

void LineCutter::Cut(std::string_view& bytes, std::string& out) {
  const std::size_t room = max_line_ - 1 - partial_.size();
  const std::size_t start = out.size();
  out += partial_;
  out += bytes.substr(0, room);
  bytes.remove_prefix(room);
  // Where the next byte continues a UTF-8 sequence begun in the last three, the cut moves to
  // the sequence's start and the sequence begins the next piece.
  std::size_t keep = 0;
  if (IsContinuation(static_cast<unsigned char>(bytes.front()))) {
    for (std::size_t k = 1; k <= 3 && k < out.size() - start; ++k) {
      const auto c = static_cast<unsigned char>(out[out.size() - k]);
      if (IsContinuation(c)) continue;
      if (SequenceLength(c) > k) keep = k;
      break;
    }
  }
  partial_.assign(out, out.size() - keep, keep);
  out.resize(out.size() - keep);
  out += '\n';
}

void LineCutter::Finish(std::string& out) {
  if (partial_.empty()) return;
  out += partial_;
  out += '\n';
  partial_.clear();
}

std::string StartedLine(std::string_view time, std::uint32_t pid, std::string_view command_line) {
  std::string line = Marked(time);
  line += "started pid ";
  line += std::to_string(pid);
  line += ": ";
  AppendOneLine(line, command_line);
  line += '\n';
  return line;
}

std::string EndedLine(std::string_view time, std::string_view status, std::chrono::nanoseconds ran,
                      std::string_view then) {
  const long long ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(ran).count());
  char duration[48];
  std::snprintf(duration, sizeof duration, ", ran %lld.%03lld s", ms / 1000, ms % 1000);
  std::string line = Marked(time);
  line += "ended: ";
  AppendOneLine(line, status);
  line += duration;
  AppendOneLine(line, then);
  line += '\n';
  return line;
}

std::string StartFailedLine(std::string_view time, std::string_view error) {
  std::string line = Marked(time);
  line += "failed to start: ";
  AppendOneLine(line, error);
  line += '\n';
  return line;
}

std::string NoteLine(std::string_view time, std::string_view text) {
  std::string line = Marked(time);
  AppendOneLine(line, text);
  line += '\n';
  return line;
}

std::string LoadFailedLine(std::string_view time, std::string_view file, std::string_view error) {
  std::string line = Marked(time);
  line += "failed to load ";
  AppendOneLine(line, file);
  line += ": ";
  AppendOneLine(line, error);
  line += '\n';
  return line;
}

std::string LostLine(std::string_view time, std::uint64_t bytes, std::string_view reason) {
  std::string line = Marked(time);
  line += std::to_string(bytes);
  line += " bytes of output were lost: ";
  AppendOneLine(line, reason);
  line += '\n';
  return line;
}

}  // namespace quarnel::process
