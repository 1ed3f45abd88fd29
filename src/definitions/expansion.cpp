// The expansion of %NAME% references in a definition's texts, and the assignments they make.
#include "definitions/expansion.h"

#include <optional>
#include <string>

#include "common/text.h"
#include "process/environment.h"

namespace quarnel::definitions {

std::string ExpandAndAssign(std::string_view text) {
  std::string out;
  std::string name;  // the reference being collected
  bool in_reference = false;
  std::optional<std::size_t> assign_name;  // length of the output that names the assignment

  for (std::size_t i = 0; i < text.size();) {
    const Utf8Decoded d = DecodeUtf8(text, i);
    const char32_t cp = d.cp;
    i += d.length;
    if (cp == '%') {
      if (in_reference) {
        if (!name.empty()) {
          if (std::optional<std::string> value = env::Get(name)) out += *value;
        }
        name.clear();
      }
      in_reference = !in_reference;
      continue;
    }
    if (cp == '=' && !assign_name) assign_name = out.size();
    AppendUtf8(in_reference ? name : out, cp);
  }
  // An unclosed reference is dropped with the name collected so far.

  // The output reads NAME=value when the first equals sign stood outside a reference. When it
  // stood inside one, it went into that reference's name instead; the assignment then applies
  // only if the output still has an equals sign right after the recorded name. A name that
  // holds an equals sign of its own (from a reference's value) names no variable: the system
  // refuses to set it.
  if (assign_name && *assign_name > 0 && *assign_name < out.size() && out[*assign_name] == '=') {
    env::Set(std::string_view(out).substr(0, *assign_name),
             std::string_view(out).substr(*assign_name + 1));
  }
  return out;
}

}  // namespace quarnel::definitions
