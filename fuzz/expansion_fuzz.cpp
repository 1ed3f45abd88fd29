// The expansion of %NAME% references (ExpandAndAssign) on any text, against the rule written out
// here from its description, in another form than the code's:
// - the text, with each byte that begins no valid UTF-8 sequence taken as U+FFFD, is cut at its
//   percent signs; the pieces stand alternately as they are and as names, a name giving the
//   value of its variable (nothing for an empty name or one that is not set), and a last name
//   without its closing percent sign giving nothing;
// - when the first equals sign stands in a piece that stands as it is, the output reads
//   NAME=value and NAME (when not empty) is set to value; when it stands in a name, the output
//   must have an equals sign at the place the name took, for the same assignment;
// - nothing else in the environment changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/expansion.h"
#include "fuzz_support.h"
#include "process/environment.h"

namespace {

namespace env = quarnel::env;
using quarnel::fuzz::Sanitized;
using quarnel::fuzz::Shown;

// Variables the inputs can name, with the values each run starts from.
constexpr std::pair<const char*, const char*> kVariables[] = {
    {"A", "alpha"}, {"E", ""}, {"EQ", "p=q"}, {"PCT", "50%"}, {"U", "\xE2\x82\xAC"},
};

struct Expected {
  std::string out;
  std::optional<std::pair<std::string, std::string>> assignment;
};

Expected Expand(std::string_view text) {
  const std::vector<std::string> pieces = quarnel::fuzz::SplitAt(Sanitized(text), '%');
  Expected e;
  std::optional<std::size_t> equals_at;  // the output's length where the first '=' stood
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string& piece = pieces[k];
    const bool is_name = k % 2 == 1;
    if (!equals_at && piece.find('=') != std::string::npos) {
      equals_at = e.out.size() + (is_name ? 0 : piece.find('='));
    }
    if (!is_name) {
      e.out += piece;
    } else if (k + 1 < pieces.size() && !piece.empty()) {
      e.out += env::Get(piece).value_or("");
    }
  }
  if (equals_at && *equals_at > 0 && *equals_at < e.out.size() && e.out[*equals_at] == '=') {
    e.assignment.emplace(e.out.substr(0, *equals_at), e.out.substr(*equals_at + 1));
  }
  return e;
}

std::vector<std::string> SortedEnvironment() {
  std::vector<std::string> list = env::List();
  std::sort(list.begin(), list.end());
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A NUL ends a text at the system's boundary: definitions cannot bring one to an assignment.
  if (text.find('\0') != std::string_view::npos) return 0;
  for (const auto& [name, value] : kVariables) env::Set(name, value);

  const Expected want = Expand(text);
  std::optional<std::string> before;  // the assigned variable's value before the run
  if (want.assignment) before = env::Get(want.assignment->first);
  const std::vector<std::string> environment = SortedEnvironment();

  const std::string got = quarnel::definitions::ExpandAndAssign(text);
  QUARNEL_FUZZ_CHECK(got == want.out, Shown(text) + " gave " + Shown(got));

  if (want.assignment) {
    const auto& [name, value] = *want.assignment;
    // A name the system refuses (with an equals sign of its own) sets nothing.
    if (name.find('=') == std::string::npos) {
      QUARNEL_FUZZ_CHECK(env::Get(name) == value, Shown(text) + " did not set " + Shown(name));
    }
    // Put back what the assignment changed, so that only the rest is compared.
    if (before) {
      env::Set(name, *before);
    } else {
      env::Unset(name);
    }
  }
  QUARNEL_FUZZ_CHECK(SortedEnvironment() == environment, Shown(text) + " changed the environment");
  return 0;
}
