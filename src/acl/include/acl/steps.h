// The step of the check, as its records name it, and the fields of a record of an exposed
// path. These texts are what operators search the log files for: they never change.
#pragma once

namespace quarnel::acl {

// The check of who can change what runs as LocalSystem (Checker::Check). An exposed path is
// one record of level warn with the fields below; a path whose security descriptor cannot be
// read is one error record (ErrErr) with the failure.
inline constexpr char kStepAcl[] = "acl";
// The exposed path, as Windows shows it.
inline constexpr char kFieldPath[] = "path";
// Who can change it and how: Finding::changed_by.
inline constexpr char kFieldChangedBy[] = "changedBy";

}  // namespace quarnel::acl
