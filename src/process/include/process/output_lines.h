// The text of a child's output file: the child's two streams cut into whole lines of a bounded
// length, and the daemon's own marked lines between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::process {

// Cuts one stream into whole lines, each at most `max_line` bytes with its line break. The bytes
// stay as the child wrote them; a line break is added only where a line is too long (it is cut
// there, before a UTF-8 sequence rather than inside one) and after an unfinished last line.
// One per stream, used by one thread.
class LineCutter {
 public:
  static constexpr std::size_t kDefaultMaxLine = std::size_t{64} * 1024;
  explicit LineCutter(std::size_t max_line = kDefaultMaxLine);

  // Appends to `out` every line that `bytes` completes; keeps the unfinished rest.
  void Take(std::string_view bytes, std::string& out);
  // Appends the unfinished line, if any, with a line break.
  void Finish(std::string& out);
  std::size_t pending() const { return partial_.size(); }

 private:
  // Appends one cut piece of the line in partial_ + bytes and keeps what follows the cut.
  void Cut(std::string_view& bytes, std::string& out);

  std::size_t max_line_;
  std::string partial_;  // shorter than max_line_, without a line break
};

// The daemon's own lines in a child's output file, each one line starting with kMark. `time` is
// the text of the moment ("2024-06-03T09:41:27.512+0800"); texts taken from elsewhere have their
// CR and LF written as \r and \n, so that each stays one line.
inline constexpr std::string_view kMark = "[quarnel] ";

// "[quarnel] <time> started pid 4242: <command line>\n"
std::string StartedLine(std::string_view time, std::uint32_t pid, std::string_view command_line);
// "[quarnel] <time> ended: exit status 9009, ran 30.508 s<then>\n"; `then` tells more of the end
// ("; its tree was ended by the stop").
std::string EndedLine(std::string_view time, std::string_view status, std::chrono::nanoseconds ran,
                      std::string_view then = {});
// "[quarnel] <time> failed to start: <error>\n"
std::string StartFailedLine(std::string_view time, std::string_view error);
// "[quarnel] <time> <text>\n": what the daemon did to the process (a stop's Ctrl+C, say).
std::string NoteLine(std::string_view time, std::string_view text);
// "[quarnel] <time> failed to load C:/svc/daemon/kafka_cfg.json: <error>\n"
std::string LoadFailedLine(std::string_view time, std::string_view file, std::string_view error);
// "[quarnel] <time> 1048576 bytes of output were lost: <reason>\n"
std::string LostLine(std::string_view time, std::uint64_t bytes, std::string_view reason);

}  // namespace quarnel::process
