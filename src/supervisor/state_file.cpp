/*
 * Turns a snapshot of the supervision into a JSON document and puts it in place of the state file.
 * The small helpers append one member each to a shared buffer and leave the commas to their
 * callers, so a new member needs its own separator. Building the text is kept apart from writing
 * it, so a caller can compare documents before touching the disk.
 */
#include "supervisor/state_file.h"

#include <string>

#include "log_writer/buffer.h"
#include "log_writer/encoder.h"
#include "log_writer/file_system.h"
#include "log_writer/local_time.h"

namespace quarnel::supervisor {
namespace {

using log_writer::RecordBuffer;

// The key goes in unescaped, so it must be a plain literal; values from outside go through
// AppendQuoted instead.
void Key(RecordBuffer& out, std::string_view key) {
  out.append("\"");
  out.append(key);
  out.append("\":");
}

void Text(RecordBuffer& out, std::string_view key, std::string_view value) {
  Key(out, key);
  log_writer::AppendQuoted(out, value);
}

// An absent time becomes a bare null; a present one is a quoted UTC timestamp.
void Time(RecordBuffer& out, std::string_view key,
          const std::optional<std::chrono::system_clock::time_point>& t) {
  Key(out, key);
  if (!t) {
    out.append("null");
    return;
  }
  out.push_back('"');
  log_writer::AppendTimestamp(out, log_writer::UtcTime(*t));
  out.push_back('"');
}

void Number(RecordBuffer& out, std::string_view key, std::int64_t n) {
  Key(out, key);
  out.append(std::to_string(n));
}

void Bool(RecordBuffer& out, std::string_view key, bool b) {
  Key(out, key);
  out.append(b ? "true" : "false");
}

void AppendLastEnd(RecordBuffer& out, const std::optional<LastEnd>& end) {
  Key(out, "lastEnd");
  if (!end) {
    out.append("null");
    return;
  }
  out.push_back('{');
  Text(out, "status", end->status);
  out.push_back(',');
  Time(out, "at", end->at);
  out.push_back(',');
  Key(out, "ranSeconds");
  const auto ms = end->ran.count();
  char ran[32];
  // Integer arithmetic keeps the milliseconds exact, and the padding keeps their place: 12034 ms
  // gives 12.034, not 12.34.
  std::snprintf(ran, sizeof ran, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  out.append(ran);
  out.push_back('}');
}

void AppendProcess(RecordBuffer& out, const ProcessState& p) {
  out.append("\n    {");
  Text(out, "name", p.name);
  out.push_back(',');
  Text(out, "file", p.file);
  out.push_back(',');
  Bool(out, "loaded", p.loaded);
  out.push_back(',');
  Key(out, "loadError");
  if (p.load_error.empty()) {
    out.append("null");
  } else {
    log_writer::AppendQuoted(out, p.load_error);
  }
  out.push_back(',');
  Text(out, "state", p.state);
  out.push_back(',');
  Key(out, "pid");
  // Zero stands for having no process.
  out.append(p.pid == 0 ? "null" : std::to_string(p.pid));
  out.push_back(',');
  Time(out, "started", p.started);
  out.push_back(',');
  Number(out, "starts", p.starts);
  out.push_back(',');
  AppendLastEnd(out, p.last_end);
  out.push_back(',');
  Key(out, "stopStep");
  // The state's name is repeated here only while a stop deadline is set, so stopStep and
  // stopDeadline are null together.
  if (p.stop_deadline) {
    log_writer::AppendQuoted(out, p.state);
  } else {
    out.append("null");
  }
  out.push_back(',');
  Time(out, "stopDeadline", p.stop_deadline);
  out.push_back('}');
}

}  // namespace

std::string StateDocument(const SupervisionState& state) {
  RecordBuffer out;
  out.push_back('{');
  Number(out, "pid", state.pid);
  out.push_back(',');
  Time(out, "started", state.started);
  out.push_back(',');
  Bool(out, "stopping", state.stopping);
  out.push_back(',');
  Bool(out, "ended", state.ended);
  out.push_back(',');
  Key(out, "processes");
  out.push_back('[');
  for (std::size_t i = 0; i < state.processes.size(); ++i) {
    if (i != 0) out.push_back(',');
    AppendProcess(out, state.processes[i]);
  }
  // Each process starts on its own line, so the closing bracket does too, unless the list is
  // empty.
  out.append(state.processes.empty() ? "]}\n" : "\n  ]}\n");
  return std::string(out.view());
}

// The document goes to a temporary file beside the target, which is replaced last: an error in
// creating, writing or closing returns early and leaves the previous document at the path.
Status WriteStateFile(const std::string& path, std::string_view document) {
  const std::string temporary = path + ".tmp";
  // A temporary file that a failed write left is written anew.
  Result<log_writer::fs::File> file = log_writer::fs::File::CreateEmpty(temporary, 0644);
  if (!file.ok()) return file.error();
  if (log_writer::fs::WriteResult w = file.value().Write(document); !w.error.ok()) {
    return *w.error;
  }
  if (Status closed = file.value().Close(); !closed.ok()) return closed;
  return log_writer::fs::Replace(temporary, path);
}

}  // namespace quarnel::supervisor
