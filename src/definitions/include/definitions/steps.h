// The steps of loading a definition, as the records that report their failure name them. These
// texts are what operators search the log files for: they never change.
#pragma once

namespace quarnel::definitions {

// Finding the executable's directory (ExecutableDirectory).
inline constexpr char kStepExecutableDirectory[] = "GetCurrentPath";
// Reading the definition file (ReadDefinitionFile).
inline constexpr char kStepReadDefinitionFile[] = "readFile";
// Decoding the file's bytes (DecodeDefinition).
inline constexpr char kStepDecodeDefinition[] = "json.Unmarshal";

}  // namespace quarnel::definitions
