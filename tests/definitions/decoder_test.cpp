// Decoding a definition's JSON: what it accepts, type mismatches, syntax errors and their
// offsets, and nesting.
#include "definitions/decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "definitions/process_definition.h"
#include "test_files.h"

namespace quarnel::definitions {
namespace {

using Strings = std::vector<std::string>;

const std::string kFffd = "\xEF\xBF\xBD";

ProcessDefinition DefinitionOf(std::string work, std::string exe, std::optional<Strings> env,
                               Strings args = {}, Strings stop = {}) {
  return ProcessDefinition{std::move(work), std::move(exe),  std::move(env),
                           std::move(args), std::move(stop), std::nullopt};
}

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
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), row.want);
  }
}

#ifdef QUARNEL_EXAMPLES_DIR
// The Kafka examples of the README decode to Kafka's own scripts, without their stop scripts
// (hard kills: the stop's Ctrl+C does their work), each with an environment of its own. Kafka 4
// runs its KRaft controller from the first definition, and both nodes from the same script.
TEST(DecodeDefinition, TheKafkaExampleDefinitions) {
  struct Row {
    std::string file, script, properties;
  };
  const Row rows[] = {
      {"kafka/zookeeper_cfg.json", "zookeeper-server-start.bat", "zookeeper.properties"},
      {"kafka/kafka_cfg.json", "kafka-server-start.bat", "server.properties"},
      {"kafka-kraft/zookeeper_cfg.json", "kafka-server-start.bat", "controller.properties"},
      {"kafka-kraft/kafka_cfg.json", "kafka-server-start.bat", "broker.properties"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const Result<ProcessDefinition> cfg =
        DecodeDefinition(test::ReadFile(std::string(QUARNEL_EXAMPLES_DIR) + "/" + row.file));
    ASSERT_TRUE(cfg.ok()) << cfg.error().text();
    EXPECT_EQ(cfg.value().exe_path, "C:\\kafka\\bin\\windows\\" + row.script);
    EXPECT_EQ(cfg.value().args, Strings{"C:\\kafka\\config\\" + row.properties});
    EXPECT_EQ(cfg.value().custom_stop_cmds, Strings{});
    ASSERT_TRUE(cfg.value().env.has_value());
    EXPECT_EQ(cfg.value().env->front(), "JAVA_HOME=C:\\Program Files\\Java\\jdk-17");
    EXPECT_NE(cfg.value().env->back().find("KAFKA_HEAP_OPTS=-Xmx"), std::string::npos);
  }
}
#endif

TEST(DecodeDefinition, WrongTypesNameKindKeyAndTypeAfterDecodingTheRest) {
  struct Row {
    std::string json, error;
    ProcessDefinition rest;  // what the file gave besides the mismatch
  };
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
    ProcessDefinition cfg;
    Status st = DecodeDefinitionInto(row.json, cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st->text(), row.error);
    EXPECT_EQ(cfg, row.rest);
    EXPECT_EQ(DecodeDefinition(row.json).error().text(), row.error);
  }
}

TEST(DecodeDefinition, StopTimeoutIsWholeSecondsFrom1To600OrNone) {
  using std::chrono::seconds;
  struct Row {
    std::string json;
    std::optional<seconds> want;
  };
  const Row accepted[] = {
      {"{}", std::nullopt},
      {R"({"stop_timeout_s":null})", std::nullopt},
      {R"({"stop_timeout_s":1})", seconds(1)},
      {R"({"stop_timeout_s" : 30 })", seconds(30)},
      {R"({"stop_timeout_s":600})", seconds(600)},
      {R"({"STOP_TIMEOUT_S":45,"args":["a"]})", seconds(45)},
      // The later duplicate wins; null takes an earlier value back.
      {R"({"stop_timeout_s":5,"stop_timeout_s":null})", std::nullopt},
      {R"({"stop_timeout_s":null,"Stop_Timeout_S":7})", seconds(7)},
  };
  for (const Row& row : accepted) {
    SCOPED_TRACE(row.json);
    Result<ProcessDefinition> got = DecodeDefinition(row.json);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value().stop_timeout, row.want);
  }

  struct Refused {
    std::string value, found;
  };
  const Refused refused[] = {
      {"0", "number 0"},
      {"601", "number 601"},
      {"1000", "number 1000"},
      {"-5", "number -5"},
      {"-0", "number -0"},
      // Whole seconds are written in plain digits, even where the value is whole.
      {"30.5", "number 30.5"},
      {"30.0", "number 30.0"},
      {"1e2", "number 1e2"},
      {"1E+2", "number 1E+2"},
      {"123456789012345678901234567890", "number 123456789012345678901234..."},
      {R"("30")", "string"},
      {"true", "boolean"},
      {"[30]", "array"},
      {R"({"s":30})", "object"},
  };
  for (const Refused& row : refused) {
    const std::string json =
        R"({"stop_timeout_s":3,"stop_timeout_s":)" + row.value + R"(,"exe_path":"e","args":[1]})";
    SCOPED_TRACE(json);
    ProcessDefinition cfg;
    Status st = DecodeDefinitionInto(json, cfg);
    ASSERT_FALSE(st.ok());
    // Named as the other mismatches are, and reported before a later one; the value stays as
    // the file had it before, and the rest is decoded.
    EXPECT_EQ(st->text(), "json: cannot decode " + row.found +
                              R"( into key "stop_timeout_s" (expected a whole number of seconds )"
                              "from 1 to 600, in plain digits)");
    EXPECT_EQ(cfg.stop_timeout, seconds(3));
    EXPECT_EQ(cfg.exe_path, "e");
  }
  // An earlier mismatch of another key is the one reported.
  EXPECT_EQ(DecodeDefinition(R"({"exe_path":1,"stop_timeout_s":0})").error().text(),
            R"(json: cannot decode number into key "exe_path" (expected string))");
}

TEST(DecodeDefinition, SyntaxErrorsNameTheOffset) {
  struct Row {
    std::string json, error;
  };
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
      {R"({"stop_timeout_s":1.})", "at offset 20: invalid character '}' in numeric literal"},
      {R"({"stop_timeout_s":030})", "at offset 19: invalid character '3' after object key"},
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
    EXPECT_NE(got.error().text().find(row.error), std::string::npos) << got.error().text();
  }
}

TEST(DecodeDefinition, DeeplyNestedUnknownValuesDoNotExhaustTheStack) {
  const std::size_t depth = 200000;
  std::string json = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"y":)";
  for (std::size_t i = 0; i < depth; ++i) json += R"({"k":)";
  json += "1" + std::string(depth, '}') + R"(,"exe_path":"e"})";
  Result<ProcessDefinition> got = DecodeDefinition(json);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value().exe_path, "e");
  EXPECT_FALSE(DecodeDefinition(R"({"x":)" + std::string(depth, '[') + "}").ok());
}

}  // namespace
}  // namespace quarnel::definitions
