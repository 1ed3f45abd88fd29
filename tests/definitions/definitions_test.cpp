/*
 * Checks the way from a JSON definition file to an expanded ProcessDefinition, first in parts and
 * then as a whole. ExpandAndAssign and DecodeDefinition are driven by tables of inputs with exact
 * expected results, while the LoadDefinitionTest fixture writes real files under a temporary
 * directory and runs them through ReadDefinitionFile and LoadDefinitionIn. Expansion reads and
 * writes the environment of the test process, so that environment is state shared by the tests of
 * one run: they set the variables they depend on first, and use QRNL_ names to keep clear of real
 * ones. Failures are judged by their text and by the records a RecordingLogger keeps.
 */
#include "definitions/loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "definitions/decoder.h"
#include "definitions/definition_file.h"
#include "definitions/executable_directory.h"
#include "definitions/expansion.h"
#include "log/discard.h"
#include "process/environment.h"
#include "recording_logger.h"
#include "test_files.h"

#ifdef _WIN32
#include "win/error_text.h"
#endif

namespace quarnel::definitions {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The UTF-8 form of U+FFFD, three bytes long, which the expected texts hold wherever the input was
// ill-formed.
const std::string kFffd = "\xEF\xBF\xBD";

// The environment as NAME -> value ("=C:"-style names keep their leading equals sign).
std::map<std::string, std::string> EnvMap() {
  std::map<std::string, std::string> m;
  for (const std::string& e : env::List()) {
    // The search skips a leading equals sign, so "=C:=C:\dir" splits into the name "=C:" and the
    // value "C:\dir". Searched from 0, such entries would all get the empty name and overwrite
    // each other.
    const std::size_t eq = e.find('=', e.starts_with('=') ? 1 : 0);
    if (eq == std::string::npos) {
      m[e] = "";
    } else {
      m[e.substr(0, eq)] = e.substr(eq + 1);
    }
  }
  return m;
}

// The variables that differ between two environments.
std::map<std::string, std::string> EnvChanges(const std::map<std::string, std::string>& before,
                                              const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> changed;
  for (const auto& [k, v] : after) {
    auto it = before.find(k);
    // New names and changed values are both recorded with their later value. Setting a variable to
    // the value it already has leaves no trace here.
    if (it == before.end() || it->second != v) changed[k] = v;
  }
  for (const auto& [k, v] : before) {
    // A removal gets a marker, so a row that expects no changes also fails when a variable
    // disappears.
    if (!after.contains(k)) changed[k] = "<removed>";
  }
  return changed;
}

// ---- Expansion --------------------------------------------------------------------------------

TEST(ExpandAndAssign, TableAgainstTheDaemonsEnvironment) {
  ASSERT_TRUE(env::Set("QRNL_A", "QRNL_FROM_A"));
  ASSERT_TRUE(env::Set("QRNL_B", "vb"));
  ASSERT_TRUE(env::Set("QRNL_U", "\xE2\x82\xAC"));  // €
  ASSERT_TRUE(env::Set("QRNL_EQ", "p=q"));
  // Cleared explicitly, since a value inherited from the calling shell would change the row that
  // expects nothing in its place.
  env::Unset("QRNL_UNSET");

  struct Row {
    std::string text, want;
    // The exact set of variables the row may change; {} means that the environment must stay as it
    // was.
    std::map<std::string, std::string> sets;
  };
  // Rows run in order in one environment and their assignments stay, so each assigning row uses a
  // name of its own; a repeated name and value would show no change. A reference without a closing
  // percent sign is dropped to the end: "a%QRNL_B%c%d" gives "a", "vb", "c" and nothing for "%d".
  // "%%" is a reference with an empty name and also gives nothing. In "%QRNL_EQ%=1" the value
  // brings its own equals sign, and no variable is set.
  const Row rows[] = {
      {"%QRNL_A%/bin", "QRNL_FROM_A/bin", {}},
      {"QRNL_X=%QRNL_A%;%QRNL_B%", "QRNL_X=QRNL_FROM_A;vb", {{"QRNL_X", "QRNL_FROM_A;vb"}}},
      {"%QRNL_A%=1", "QRNL_FROM_A=1", {{"QRNL_FROM_A", "1"}}},
      {"QRNL_C=B=C", "QRNL_C=B=C", {{"QRNL_C", "B=C"}}},
      {"=abc", "=abc", {}},
      {"50%%off", "50off", {}},
      {"100%", "100", {}},
      {"a%QRNL_B%c%d", "avbc", {}},
      {"plain text", "plain text", {}},
      {"x%QRNL_UNSET%y", "xy", {}},
      {"%%", "", {}},
      {"-Dqrnl.key=value", "-Dqrnl.key=value", {{"-Dqrnl.key", "value"}}},
      {"QRNL_EMPTY=", "QRNL_EMPTY=", {{"QRNL_EMPTY", ""}}},
      {"%QRNL_EQ%=1", "p=q=1", {}},
      // Code points, not bytes; ill-formed bytes become U+FFFD.
      {"\xC3\xA9%QRNL_U%\xC3\xBC", "\xC3\xA9\xE2\x82\xAC\xC3\xBC", {}},
      {"a\xFF%QRNL_B%", "a" + kFffd + "vb", {}},
      // The first equals sign inside a reference: the name there holds it; no assignment
      // unless the output itself has an equals sign right after the recorded name.
      {"ab%x=y%cd", "abcd", {}},
      {"QRNL_E%x=y%=cd", "QRNL_E=cd", {{"QRNL_E", "cd"}}},
      {"%=y%", "", {}},
      {"QRNL_F%x=", "QRNL_F", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Taken anew for each row, so that assignments made by earlier rows don't count as changes of
    // this one.
    const auto before = EnvMap();
    EXPECT_EQ(ExpandAndAssign(row.text), row.want);
    EXPECT_EQ(EnvChanges(before, EnvMap()), row.sets);
  }
}

#ifdef _WIN32
// Windows matches variable names without regard to case. The assignment to qrnl_CASE must
// therefore change the variable set as QRNL_Case, while the returned text keeps the case it was
// written in.
TEST(ExpandAndAssign, VariableNamesIgnoreCaseOnWindows) {
  ASSERT_TRUE(env::Set("QRNL_Case", "v1"));
  EXPECT_EQ(ExpandAndAssign("%qrnl_case%"), "v1");
  EXPECT_EQ(ExpandAndAssign("qrnl_CASE=v2"), "qrnl_CASE=v2");
  EXPECT_EQ(env::Get("QRNL_CASE"), "v2");
}
#endif

// ---- Decoding ---------------------------------------------------------------------------------

ProcessDefinition DefinitionOf(std::string work, std::string exe, std::optional<Strings> env,
                               Strings args = {}, Strings stop = {}) {
  // The values go in by position, so their order here must follow the order of the members. For
  // env, {} means an absent list, which differs from a present one given as Strings{...}.
  return ProcessDefinition{std::move(work), std::move(exe), std::move(env), std::move(args),
                           std::move(stop)};
}

// Each result is compared as a whole definition, so a key that ends up in the wrong member fails
// its row as well.
TEST(DecodeDefinition, AcceptedFiles) {
  struct Row {
    std::string json;
    ProcessDefinition want;
  };
  const Row rows[] = {
      {"{}", {}},
      {"null", {}},
      {" \t\r\n{ \"work_dir\" : \"d\" } \r\n\t", DefinitionOf("d", "", {})},
      {R"({"work_dir":"w","exe_path":"e","env":["A=1","B"],"args":["x","y"],)"
       R"("custom_stop_cmds":["s"]})",
       DefinitionOf("w", "e", Strings{"A=1", "B"}, {"x", "y"}, {"s"})},
      // Keys in another case; Unicode simple folding (KELVIN SIGN, LONG S); unknown keys.
      {R"({"EXE_PATH":"e","Args":["a"],"Work_Dir":"w"})", DefinitionOf("w", "e", {}, {"a"})},
      {R"({"wor\u212a_dir":"w","custom_\u017ftop_cmds":["s"]})",
       DefinitionOf("w", "", {}, {}, {"s"})},
      {R"({"exe":"x","exepath":"y","unknown":{"a":[1,2.5e-3,{"b":null}],"c":true},"z":false})", {}},
      // The later duplicate wins, whatever the case it is written in.
      {R"({"exe_path":"a","EXE_PATH":"b","args":["1"],"ARGS":["2","3"]})",
       DefinitionOf("", "b", {}, {"2", "3"})},
      // null: a text stays, a list empties, an element is "".
      {R"({"exe_path":"a","exe_path":null,"work_dir":null})", DefinitionOf("", "a", {})},
      {R"({"args":["a"],"args":null})", {}},
      {R"({"args":["a",null,"b"]})", DefinitionOf("", "", {}, {"a", "", "b"})},
      // env is absent when the file gave no entries.
      {R"({"env":[]})", {}},
      {R"({"env":null})", {}},
      {R"({"env":["A=1"],"env":[]})", {}},
      // Escapes, surrogate pairs, lone surrogates.
      {R"({"exe_path":"\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00"})",
       DefinitionOf("", "\"\\/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80", {})},
      {R"({"exe_path":"a\ud800b\udc00c\ud800\u0041\udbff"})",
       DefinitionOf("", "a" + kFffd + "b" + kFffd + "c" + kFffd + "A" + kFffd, {})},
      // Raw bytes: valid UTF-8 kept, and one U+FFFD for each byte that begins no valid sequence,
      // as the record encoder writes them; decoding goes on with the next byte.
      {"{\"exe_path\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
       DefinitionOf("", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {})},
      {"{\"exe_path\":\"\xE2\x82x\"}", DefinitionOf("", kFffd + kFffd + "x", {})},
      {"{\"exe_path\":\"a\xFF"
       "b\xE2\x82"
       "c\xED\xA0\x80\xC0\xAF\xF0\x9F\x98\"}",
       DefinitionOf("",
                    "a" + kFffd + "b" + kFffd + kFffd + "c" + kFffd + kFffd + kFffd + kFffd +
                        kFffd + kFffd + kFffd + kFffd,
                    {})},
      {"{\"args\":[\"\xF4\x90\x80\x80\"]}",
       DefinitionOf("", "", {}, {kFffd + kFffd + kFffd + kFffd})},
      {R"({"n":[-0,-0.5e+10,1E3,0.0,12]})", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    Result<ProcessDefinition> got = DecodeDefinition(row.json);
    // Ends the test on a failure, so value() is read only from a success.
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), row.want);
  }
}

#ifdef QUARNEL_EXAMPLES_DIR
// The Kafka example of the README decodes to Kafka's own scripts, without their stop scripts
// (hard kills: the stop's Ctrl+C does their work).
TEST(DecodeDefinition, TheKafkaExampleDefinitions) {
  for (const std::string name : {"zookeeper", "kafka"}) {
    SCOPED_TRACE(name);
    const Result<ProcessDefinition> cfg = DecodeDefinition(
        test::ReadFile(std::string(QUARNEL_EXAMPLES_DIR) + "/kafka/" + name + "_cfg.json"));
    ASSERT_TRUE(cfg.ok()) << cfg.error().text();
    // The expected path has single backslashes: the doubled ones in this literal are C++ escapes,
    // and those in the JSON file are undone by the decoder.
    EXPECT_EQ(cfg.value().exe_path, "C:\\kafka\\bin\\windows\\" + name + "-server-start.bat");
    EXPECT_EQ(cfg.value().custom_stop_cmds, Strings{});
    // Must hold before front() is called through the optional below.
    ASSERT_TRUE(cfg.value().env.has_value());
    EXPECT_EQ(cfg.value().env->front(), "JAVA_HOME=C:\\Program Files\\Java\\jdk-17");
  }
}
#endif

// A value of the wrong type doesn't stop the decoding. DecodeDefinitionInto goes on to the end,
// fills in what it can and then returns the first mismatch, so both the error and the partly
// filled definition are checked.
TEST(DecodeDefinition, WrongTypesNameKindKeyAndTypeAfterDecodingTheRest) {
  struct Row {
    std::string json, error;
    ProcessDefinition rest;  // what the file gave besides the mismatch
  };
  // A bad element keeps its place as "": ["a",["b"],"c"] gives {"a","","c"} with the error at
  // index 1, counted from 0. The row written with "ARGS" shows that the message uses the member's
  // own key "args", not the spelling in the file. In that row exe_path is wrong too, but only args
  // is reported, and env after it is still decoded.
  const Row rows[] = {
      {R"({"args":[1]})",
       R"(json: cannot decode number into key "args" at index 0 (expected string))",
       DefinitionOf("", "", {}, {""})},
      {R"({"exe_path":true,"work_dir":"w","args":["a"]})",
       R"(json: cannot decode boolean into key "exe_path" (expected string))",
       DefinitionOf("w", "", {}, {"a"})},
      // The first mismatch is the one reported.
      {R"({"ARGS":"x","exe_path":5,"env":["A=1"]})",
       R"(json: cannot decode string into key "args" (expected array of strings))",
       DefinitionOf("", "", Strings{"A=1"})},
      // A list of the wrong type leaves the list as it was.
      {R"({"env":["A=1"],"env":{"a":1}})",
       R"(json: cannot decode object into key "env" (expected array of strings))",
       DefinitionOf("", "", Strings{"A=1"})},
      {R"({"custom_stop_cmds":["a",["b"],"c"]})",
       R"(json: cannot decode array into key "custom_stop_cmds" at index 1 (expected string))",
       DefinitionOf("", "", {}, {}, {"a", "", "c"})},
      {R"({"work_dir":[]})",
       R"(json: cannot decode array into key "work_dir" (expected string))",
       {}},
      {"[]", "json: cannot decode array into a process definition (expected object)", {}},
      {R"("x")", "json: cannot decode string into a process definition (expected object)", {}},
      {"1", "json: cannot decode number into a process definition (expected object)", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // A new definition for each row, as DecodeDefinitionInto writes into what it is given and
    // values from an earlier row would otherwise remain.
    ProcessDefinition cfg;
    Status st = DecodeDefinitionInto(row.json, cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st->text(), row.error);
    EXPECT_EQ(cfg, row.rest);
    // The form that returns a Result must report the same text as the one that fills in a
    // definition.
    EXPECT_EQ(DecodeDefinition(row.json).error().text(), row.error);
  }
}

// Offsets count bytes from 0 and point at the byte that can't be accepted. When the input ends too
// early the offset is its length, so the six bytes of {"a":1 give offset 6.
TEST(DecodeDefinition, SyntaxErrorsNameTheOffset) {
  struct Row {
    std::string json, error;
  };
  // The row with a zero byte passes its length of 3, because a std::string made from the bare
  // literal would stop at that byte and hold a valid "{}". In {"args":[1],} the wrong type stands
  // at offset 9, yet the brace at 12 is what gets reported. In {"a":01} the 0 is already a
  // complete number, so the 1 at offset 6 is taken as a stray character after the value.
  const Row rows[] = {
      {"\xEF\xBB\xBF{}", "json: syntax error at offset 0: byte-order mark"},
      {"{} x", "json: syntax error at offset 3: invalid character 'x' after top-level value"},
      {"{}\v", "at offset 2: invalid character byte 0x0B after top-level value"},
      {std::string("{}\0", 3), "at offset 2: invalid character byte 0x00 after top-level value"},
      {"{}{}", "at offset 2: invalid character '{' after top-level value"},
      {"", "at offset 0: unexpected end of input"},
      {" \n", "at offset 2: unexpected end of input"},
      {"{\"a\":1", "at offset 6: unexpected end of input"},
      // A syntax error anywhere is reported instead of an earlier type mismatch.
      {R"({"args":[1],})", "at offset 12: invalid character '}' looking for beginning of object"},
      {R"({"args":[1,]})", "at offset 11: invalid character ']' looking for beginning of value"},
      {R"({"a" 1})", "at offset 5: invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "at offset 7: invalid character '\"' after object key:value pair"},
      {R"({1:2})", "at offset 1: invalid character '1' looking for beginning of object key"},
      {R"({"a":[1 2]})", "at offset 8: invalid character '2' after array element"},
      {R"({"exe_path":"x)", "at offset 14: unexpected end of input in string literal"},
      {"{\"exe_path\":\"\x01\"}", "at offset 13: control character byte 0x01 in string literal"},
      {R"({"exe_path":"\x"})", "at offset 14: invalid character 'x' in string escape code"},
      {R"({"exe_path":"\u12G4"})", "at offset 17: invalid character 'G' in \\u escape"},
      {R"({"a":01})", "at offset 6: invalid character '1' after object key:value pair"},
      {R"({"a":-})", "at offset 6: invalid character '}' in numeric literal"},
      {R"({"a":1.})", "at offset 7: invalid character '}' in numeric literal"},
      {R"({"a":1e+})", "at offset 8: invalid character '}' in numeric literal"},
      {R"({"a":.5})", "at offset 5: invalid character '.' looking for beginning of value"},
      {R"({"a":tru})", "at offset 8: invalid character '}' in literal true"},
      {R"({"exe_path":nul})", "at offset 15: invalid character '}' in literal null"},
      {"{\"a\":\xC3\xA9}", "at offset 5: invalid character byte 0xC3 looking for beginning"},
      {R"({"a":'x'})", "at offset 5: invalid character '''"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    Result<ProcessDefinition> got = DecodeDefinition(row.json);
    ASSERT_FALSE(got.ok());
    // A search instead of a comparison, since most rows give only the part of the message that
    // begins at the offset.
    EXPECT_NE(got.error().text().find(row.error), std::string::npos) << got.error().text();
  }
}

TEST(DecodeDefinition, DeeplyNestedUnknownValuesDoNotExhaustTheStack) {
  // Deep enough that a decoder which called itself once per level would be likely to run out of an
  // ordinary thread stack.
  const std::size_t depth = 200000;
  std::string json = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"y":)";
  // Each pass opens an object whose only value is the next object. The innermost value is the 1
  // added below, followed by one closing brace per level.
  for (std::size_t i = 0; i < depth; ++i) json += R"({"k":)";
  json += "1" + std::string(depth, '}') + R"(,"exe_path":"e"})";
  Result<ProcessDefinition> got = DecodeDefinition(json);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The key comes after both nested values, so it's found only if skipping them ended at exactly
  // the right bracket.
  EXPECT_EQ(got.value().exe_path, "e");
  // Here the arrays are never closed and a brace follows the last opening bracket, so depth must
  // not keep the error from being noticed.
  EXPECT_FALSE(DecodeDefinition(R"({"x":)" + std::string(depth, '[') + "}").ok());
}

// ---- The executable's directory ---------------------------------------------------------------

TEST(ExecutableDirectory, IsTheExecutablesOwnDirectory) {
  Result<std::string> dir = ExecutableDirectory();
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string& d = dir.value();
  EXPECT_EQ(d.find('\\'), std::string::npos) << d;
#ifdef _WIN32
  // "C:/" is the shortest possible result, and the check also keeps substr in range.
  ASSERT_GE(d.size(), 3u) << d;
  EXPECT_EQ(d.substr(1, 2), ":/") << d;
  // Only a drive root ends in a slash; "C:/" keeps it, while "C:/x" has none. Code that appends a
  // name has to handle both forms.
  if (d.size() > 3) {
    EXPECT_NE(d.back(), '/') << d;
  }
  // Ties the result to the running program: the test binary must be built under this name for the
  // check to pass.
  EXPECT_TRUE(fs::is_regular_file(fs::path(d) / "definitions_tests.exe")) << d;
#else
  ASSERT_TRUE(d.starts_with('/')) << d;
  if (d.size() > 1) {
    EXPECT_NE(d.back(), '/') << d;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::path(d) / "definitions_tests")) << d;
#endif
  // It does not depend on the current directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  Result<std::string> again = ExecutableDirectory();
  // Restored before the assertion below, because a failing ASSERT returns at once and would leave
  // later tests in the temporary directory.
  fs::current_path(cwd);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), d);
}

// ---- Reading and loading ----------------------------------------------------------------------

class LoadDefinitionTest : public ::testing::Test {
 protected:
  // gtest creates a new fixture for each test, so every test starts with an empty log. The
  // environment isn't reset in the same way. The daemon directory is where LoadDefinitionIn looks
  // for <name>.json below the directory it is given.
  void SetUp() override {
    fs::create_directories(root_.path() / "daemon");
    dir_ = root_.str();
    // Forward slashes make dir_ match, character for character, the paths in messages and the
    // values of work_dir that the tests compare it with.
    std::replace(dir_.begin(), dir_.end(), '\\', '/');
    logger_ = std::make_shared<test::RecordingLogger>();
  }
  void Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps Windows from turning "\n" into "\r\n", which would change sizes and
    // offsets. The stream is a temporary, so the file is closed by the end of the statement and
    // complete before it is read.
    std::ofstream(root_.path() / "daemon" / (name + ".json"), std::ios::binary) << bytes;
  }
  std::string PathOf(const std::string& name) const { return dir_ + "/daemon/" + name + ".json"; }

  test::TempDir root_;
  std::string dir_;
  std::shared_ptr<test::RecordingLogger> logger_;
};

TEST_F(LoadDefinitionTest, EmptyWorkDirMakesWorkDirTheGivenDirectory) {
  Write("a", R"({"exe_path":"%work_dir%/bin/x.exe","args":["%work_dir%"]})");
  Result<ProcessDefinition> cfg = LoadDefinitionIn(dir_, "a", *logger_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  // The member work_dir stays empty; only the variable of that name receives the directory. It
  // must be set before exe_path and args are expanded, since both refer to it.
  EXPECT_EQ(cfg.value(), DefinitionOf("", dir_ + "/bin/x.exe", {}, {dir_}));
  EXPECT_EQ(env::Get("work_dir"), dir_);
  EXPECT_TRUE(logger_->records().empty());
}

TEST_F(LoadDefinitionTest, WorkDirIsUsedAsWritten) {
  // Gives the reference a value, so an expansion of work_dir would be visible as "expanded/x".
  ASSERT_TRUE(env::Set("QRNL_WD", "expanded"));
  Write("a", R"({"work_dir":"%QRNL_WD%/x","args":["%work_dir%"]})");
  Result<ProcessDefinition> cfg = LoadDefinitionIn(dir_, "a", *logger_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  EXPECT_EQ(cfg.value().work_dir, "%QRNL_WD%/x");
  EXPECT_EQ(env::Get("work_dir"), "%QRNL_WD%/x");
  // The value of work_dir is inserted as it is, not expanded once more.
  EXPECT_EQ(cfg.value().args, Strings{"%QRNL_WD%/x"});
}

// The file lists its keys in the reverse of the order in which they take effect: env, exe_path,
// args, custom_stop_cmds. QRNL_O starts as 1, env makes it 2, exe_path reads 2, the first argument
// makes it 3, and the last argument and the stop command read 3.
TEST_F(LoadDefinitionTest, ExpansionOrderAndAssignments) {
  // PATH belongs to the whole process and the load changes it, so the old value is kept for
  // putting back.
  const std::optional<std::string> old_path = env::Get("PATH");
  const std::string path = old_path.value_or("");
  Write("a", R"({"custom_stop_cmds":["%QRNL_O%"],"args":["QRNL_O=3","-Dqrnl.k=v","%QRNL_O%"],)"
             R"("exe_path":"%PATH%|%QRNL_O%","env":["PATH=%PATH%;C:\\tools","QRNL_O=2"]})");
  ASSERT_TRUE(env::Set("QRNL_O", "1"));
  Result<ProcessDefinition> cfg = LoadDefinitionIn(dir_, "a", *logger_);
  const std::optional<std::string> new_path = env::Get("PATH");
  // Put back before the first assertion, which could leave the test early. The changed value was
  // already read into new_path.
  if (old_path) env::Set("PATH", *old_path);
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();

  EXPECT_EQ(new_path, path + ";C:\\tools");
  EXPECT_EQ(cfg.value().env, (Strings{"PATH=" + path + ";C:\\tools", "QRNL_O=2"}));
  EXPECT_EQ(cfg.value().exe_path, path + ";C:\\tools|2");
  // An argument of the form NAME=value has two effects: it stays in the list and it sets a
  // variable, even with a name such as -Dqrnl.k.
  EXPECT_EQ(cfg.value().args, (Strings{"QRNL_O=3", "-Dqrnl.k=v", "3"}));
  EXPECT_EQ(cfg.value().custom_stop_cmds, Strings{"3"});
  EXPECT_EQ(env::Get("-Dqrnl.k"), "v");
  EXPECT_EQ(env::Get("QRNL_O"), "3");
}

TEST_F(LoadDefinitionTest, FailuresAreLoggedUnderTheirStep) {
  Write("bad", "\xEF\xBB\xBF{}");
  Write("mismatch", R"({"args":[1]})");
  // One byte over the limit: 1048576 + 1 = 1048577, the size its message must name.
  Write("huge", std::string(kMaxDefinitionBytes + 1, ' '));
  // A directory with the name of a definition file, to reach the failure that comes after the
  // lookup, with "read" in its message instead of "open".
  fs::create_directories(root_.path() / "daemon" / "dir.json");
  // A known value to compare with at the end: a load that fails in reading or decoding must not
  // have set work_dir.
  ASSERT_TRUE(env::Set("work_dir", "unchanged"));

  struct Row {
    std::string name, step, error;
  };
  const Row rows[] = {
      {"missing", "readFile", "open " + PathOf("missing") + ": "},
      {"dir", "readFile", "read " + PathOf("dir") + ": is a directory"},
      {"huge", "readFile",
       "read " + PathOf("huge") + ": file size 1048577 exceeds the limit of 1048576 bytes"},
      {"bad", "json.Unmarshal", "json: syntax error at offset 0"},
      {"mismatch", "json.Unmarshal", "json: cannot decode number into key \"args\""},
  };
  std::map<std::string, std::set<std::uint_least32_t>> lines;  // by step
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties the log so that the count below covers this row alone; a failure must be logged
    // exactly once.
    logger_->clear();
    Result<ProcessDefinition> cfg = LoadDefinitionIn(dir_, row.name, *logger_);
    ASSERT_FALSE(cfg.ok());
    EXPECT_TRUE(cfg.error().text().starts_with(row.error)) << cfg.error().text();
    const auto records = logger_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::kError);
    EXPECT_EQ(records[0].msg, row.step);
    EXPECT_EQ(records[0].error, cfg.error().text());
    // The record names the step that failed as its caller, not a helper that logs for it.
    EXPECT_TRUE(std::string_view(records[0].at.file_name()).ends_with("loader.cpp"));
    EXPECT_NE(std::string_view(records[0].at.function_name()).find("LoadDefinitionIn("),
              std::string_view::npos)
        << records[0].at.function_name();
    // A set, so rows that fail in the same step and log from the same place add a single line
    // number.
    lines[row.step].insert(records[0].at.line());
  }
  EXPECT_EQ(env::Get("work_dir"), "unchanged");
  // Each step logs from its own line.
  EXPECT_EQ(lines["readFile"].size(), 1u);
  EXPECT_EQ(lines["json.Unmarshal"].size(), 1u);
  // Both sets hold one entry by now, unless a check above failed, so the first entries stand for
  // the two steps.
  EXPECT_NE(*lines["readFile"].begin(), *lines["json.Unmarshal"].begin());

  // With the discarding logger a failure is still returned.
  EXPECT_FALSE(LoadDefinitionIn(dir_, "missing", *log::DiscardLogger()).ok());
}

TEST_F(LoadDefinitionTest, MissingFileCarriesTheSystemsMessage) {
  Result<std::string> got = ReadDefinitionFile(PathOf("missing"));
  ASSERT_FALSE(got.ok());
#ifdef _WIN32
  // On Windows the message ends with the system's own text for error 2, and the number can still
  // be read through code().
  EXPECT_EQ(got.error().text(), "open " + PathOf("missing") + ": " + win::ErrorText(2));
  EXPECT_EQ(got.error().code(), 2u);
#else
  EXPECT_EQ(got.error().text(), "open " + PathOf("missing") + ": No such file or directory");
#endif
  // A missing directory on the way is reported the same way.
  EXPECT_TRUE(ReadDefinitionFile(dir_ + "/nope/x.json").error().text().starts_with("open "));
}

// A file of exactly kMaxDefinitionBytes is accepted; the "huge" file above, one byte longer, is
// refused.
TEST_F(LoadDefinitionTest, ReadDefinitionFileReturnsEveryByteUpToTheLimit) {
  std::string bytes;
  // A fixed seed gives the same bytes on every run. They take in arbitrary values, such as zero
  // bytes and line ends, that a text-mode read could alter or cut short.
  std::mt19937 gen(7);
  for (std::uint64_t i = 0; i < kMaxDefinitionBytes; ++i) bytes.push_back(static_cast<char>(gen()));
  Write("big", bytes);
  Result<std::string> got = ReadDefinitionFile(PathOf("big"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), bytes);
  // An empty file is read successfully as "". It is refused only in decoding, as an unexpected end
  // of input at offset 0.
  Write("empty", "");
  EXPECT_EQ(ReadDefinitionFile(PathOf("empty")).value(), "");
}

TEST_F(LoadDefinitionTest, LoadDefinitionLooksBesideTheExecutable) {
  Result<std::string> dir = ExecutableDirectory();
  ASSERT_TRUE(dir.ok());
  // No such definition is expected beside the test program, so the load fails and its message
  // reveals the path that was tried.
  const std::string name = "quarnel-test-missing-definition";
  ASSERT_FALSE(LoadDefinition(name, *logger_).ok());
  const auto records = logger_->with_msg("readFile");
  ASSERT_EQ(records.size(), 1u);
  // A root directory already ends in a slash, so one is added only where it's missing; otherwise
  // the expected path would contain "//daemon".
  const std::string path =
      (dir.value().ends_with('/') ? dir.value() : dir.value() + "/") + "daemon/" + name + ".json";
  EXPECT_NE(records[0].error.find("open " + path + ": "), std::string::npos) << records[0].error;
}

}  // namespace
}  // namespace quarnel::definitions
