// Decoding the bytes of a definition file.
#pragma once

#include <string_view>

#include "common/error.h"
#include "definitions/process_definition.h"

namespace quarnel::definitions {

// Decodes the bytes of a definition file by its rules (no expansion).
//
// The file is one JSON value (RFC 8259) with only space, tab, CR or LF after it; a byte-order
// mark is refused. The value is an object or null. A key selects a field on exact match, else
// on a match without regard to case (Unicode simple case folding); other keys are ignored and a
// later duplicate wins. null leaves a text as it is, empties a list, and gives "" as a list
// element. Escapes are decoded; a lone surrogate escape becomes U+FFFD, and so does each byte
// that begins no valid UTF-8 sequence. env is std::nullopt when the file gave no entries.
// stop_timeout_s is a number in plain digits (no sign, fraction or exponent) from 1 to 600;
// null, like its absence, leaves stop_timeout std::nullopt.
//
// Errors: a syntax error names its byte offset (from 0) in the file; a value of the wrong type
// names the kind found, the key and the expected type (for stop_timeout_s, a number that is not
// whole seconds in the range is one too, and is named with its literal), and the first such
// mismatch is reported once the whole file has been decoded (a syntax error anywhere takes
// precedence).
Result<ProcessDefinition> DecodeDefinition(std::string_view bytes);

// DecodeDefinition into cfg: on a type mismatch cfg holds everything else the file gave.
Status DecodeDefinitionInto(std::string_view bytes, ProcessDefinition& cfg);

}  // namespace quarnel::definitions
