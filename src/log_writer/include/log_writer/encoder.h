// The record encoder: one JSON object per line, members in a fixed order, no white space.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "log_writer/buffer.h"
#include "log_writer/field.h"
#include "log_writer/local_time.h"

namespace quarnel::log_writer {

// s as the inside of a JSON string: ", \, \n, \r, \t escaped, other bytes below 0x20 as
// \u00XX, valid UTF-8 copied, every byte that does not begin a valid sequence as \ufffd.
void AppendEscaped(RecordBuffer& out, std::string_view s);

// AppendEscaped between double quotes.
void AppendQuoted(RecordBuffer& out, std::string_view s);

// The shortest decimal that reads back as the same number, never with an exponent; NaN and
// the infinities as the strings "NaN", "+Inf", "-Inf".
void AppendFloat64(RecordBuffer& out, double v);
void AppendFloat32(RecordBuffer& out, float v);

// Standard Base64 (RFC 4648) with padding, without quotes.
void AppendBase64(RecordBuffer& out, std::string_view bytes);

// The caller form: the text after the second-to-last "/" of file (backslashes taken as "/"),
// ":" and the line. Unescaped.
void AppendCaller(RecordBuffer& out, std::string_view file, std::uint_least32_t line);

// A field's value by its kind (nothing for a skip field); a time in the form of the record's
// time, through times.
void AppendFieldValue(RecordBuffer& out, const LogField& field, LocalTimeCache& times);

struct Record {
  Level level = Level::kInfo;
  std::chrono::system_clock::time_point time;
  bool has_caller = false;
  std::string_view caller_file;
  std::uint_least32_t caller_line = 0;
  std::string_view msg;
  std::span<const LogField> fields;
  const std::string* error = nullptr;  // an extra string member "error" after the fields
  std::string_view stack;              // the "stacktrace" member when not empty
};

// Appends the whole record, line ending included. A logger's outputs and threads share one
// cache of times.
void EncodeRecord(RecordBuffer& out, const Record& r, LocalTimeCache& times);

}  // namespace quarnel::log_writer
