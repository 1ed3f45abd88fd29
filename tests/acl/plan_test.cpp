// The check plan: what decides what runs as LocalSystem, each path once.
#include "acl/plan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quarnel::acl {
namespace {

using Plan = std::vector<PlannedPath>;

PlannedPath Program(const char* path) { return {path, Role::kProgram}; }
PlannedPath Directory(const char* path) { return {path, Role::kDirectory}; }
PlannedPath Definition(const char* path) { return {path, Role::kDefinition}; }

// Directories and their files, as a listing gives them (in no particular order).
ListFiles Listing(std::map<std::string, std::vector<std::string>> dirs) {
  return [dirs = std::move(dirs)](const std::string& dir) {
    // The match is exact, so a plan finds the files only if it asks with the spelling used as the
    // key. A test that gives its script with forward slashes thus also shows that the directory is
    // asked for with backslashes.
    const auto it = dirs.find(dir);
    return it != dirs.end() ? it->second : std::vector<std::string>{};
  };
}

TEST(Plan, GlobalIsTheExecutableItsDirectoryAndTheDaemonDirectory) {
  EXPECT_EQ(GlobalPlan("C:/Program Files/Quarnel/quarnel.exe", "C:/Program Files/Quarnel/daemon"),
            (Plan{Program(R"(C:\Program Files\Quarnel\quarnel.exe)"),
                  Directory(R"(C:\Program Files\Quarnel)"),
                  Directory(R"(C:\Program Files\Quarnel\daemon)")}));
  // The parent of a file in the root keeps its backslash: "C:" alone would mean the current
  // directory of that drive, not its root.
  EXPECT_EQ(GlobalPlan(R"(C:\quarnel.exe)", R"(C:\daemon)"),
            (Plan{Program(R"(C:\quarnel.exe)"), Directory(R"(C:\)"), Directory(R"(C:\daemon)")}));
}

TEST(Plan, AScriptBringsEveryFileOfItsDirectoryInTheOrderOfTheirNames) {
  // Out of order on purpose, and the start script itself is listed with a capital K, to show both
  // the sorting and the dropping of a duplicate that differs only in case.
  const ListFiles list = Listing({{R"(C:\kafka\bin\windows)",
                                   {R"(C:\kafka\bin\windows\zookeeper-server-start.bat)",
                                    R"(C:\kafka\bin\windows\kafka-run-class.bat)",
                                    R"(C:\kafka\bin\windows\Kafka-server-start.bat)"}}});
  const DefinitionPaths kafka{"C:/Program Files/Quarnel/daemon/kafka_cfg.json",
                              "C:/kafka/bin/windows/kafka-server-start.bat",
                              {R"(C:\tools\stop.exe)"}};
  // The script comes first, spelled as in the definition, then its directory, then the neighbours
  // by name: kafka-run-class before zookeeper-server-start. The listed Kafka-server-start.bat is
  // the script again and is left out. The stop command is no script, so it adds just itself and
  // its directory.
  EXPECT_EQ(DefinitionPlan(kafka, list),
            (Plan{Definition(R"(C:\Program Files\Quarnel\daemon\kafka_cfg.json)"),
                  Program(R"(C:\kafka\bin\windows\kafka-server-start.bat)"),
                  Directory(R"(C:\kafka\bin\windows)"),
                  Program(R"(C:\kafka\bin\windows\kafka-run-class.bat)"),
                  Program(R"(C:\kafka\bin\windows\zookeeper-server-start.bat)"),
                  Program(R"(C:\tools\stop.exe)"), Directory(R"(C:\tools)")}));
}

TEST(Plan, AProgramThatIsNoScriptBringsOnlyItselfAndItsDirectory) {
  // jli.dll is there to be ignored: the listing would offer it, but a program that is not a script
  // does not bring its neighbours.
  const ListFiles list = Listing({{R"(C:\java\bin)", {R"(C:\java\bin\jli.dll)"}}});
  EXPECT_EQ(
      DefinitionPlan({R"(C:\q\daemon\zookeeper_cfg.json)", R"(C:\java\bin\java.exe)", {}}, list),
      (Plan{Definition(R"(C:\q\daemon\zookeeper_cfg.json)"), Program(R"(C:\java\bin\java.exe)"),
            Directory(R"(C:\java\bin)")}));
  // With no start program and no stop commands, only the definition file remains.
  EXPECT_EQ(DefinitionPlan({R"(C:\q\daemon\kafka_cfg.json)", std::nullopt, {}}, list),
            (Plan{Definition(R"(C:\q\daemon\kafka_cfg.json)")}));
}

TEST(Plan, AStopScriptBringsItsNeighboursToo) {
  const ListFiles list = Listing({{R"(C:\stand-ins)", {R"(C:\stand-ins\helper.cmd)"}}});
  // The upper-case .CMD still counts as a script, so helper.cmd is brought in; there is no start
  // program that could have done it.
  EXPECT_EQ(
      DefinitionPlan({R"(C:\q\daemon\kafka_cfg.json)", std::nullopt, {R"(C:\stand-ins\STOP.CMD)"}},
                     list),
      (Plan{Definition(R"(C:\q\daemon\kafka_cfg.json)"), Program(R"(C:\stand-ins\STOP.CMD)"),
            Directory(R"(C:\stand-ins)"), Program(R"(C:\stand-ins\helper.cmd)")}));
}

TEST(Plan, EachPathOnceWhateverItsCaseAndSeparators) {
  const ListFiles list = Listing({{R"(C:\kafka\bin\windows)",
                                   {R"(C:\kafka\bin\windows\kafka-server-start.bat)",
                                    R"(C:\kafka\bin\windows\zookeeper-server-start.bat)"}}});
  // The second definition repeats paths in other forms: forward slashes, another case, a doubled
  // separator, and the executable of the global part as its stop command.
  const std::vector<DefinitionPaths> definitions = {
      {R"(C:\Q\daemon\zookeeper_cfg.json)",
       R"(C:\kafka\bin\windows\zookeeper-server-start.bat)",
       {}},
      {"C:/Q/daemon/kafka_cfg.json",
       "c:/KAFKA/bin//windows/kafka-server-start.bat",
       {R"(C:\Q\quarnel.exe)"}},
  };
  // The first mention decides both place and spelling. kafka-server-start.bat enters as a
  // neighbour of the ZooKeeper script, so it stands before the definition that starts it. That
  // second definition then adds only its own file, since its program, the directory and
  // quarnel.exe are already planned.
  EXPECT_EQ(CheckPlan("C:/Q/quarnel.exe", "C:/Q/daemon", definitions, list),
            (Plan{Program(R"(C:\Q\quarnel.exe)"), Directory(R"(C:\Q)"), Directory(R"(C:\Q\daemon)"),
                  Definition(R"(C:\Q\daemon\zookeeper_cfg.json)"),
                  Program(R"(C:\kafka\bin\windows\zookeeper-server-start.bat)"),
                  Directory(R"(C:\kafka\bin\windows)"),
                  Program(R"(C:\kafka\bin\windows\kafka-server-start.bat)"),
                  Definition(R"(C:\Q\daemon\kafka_cfg.json)")}));
}

TEST(Plan, ADefinitionsPathsAreWhatItsStartAndItsStopsRun) {
  std::vector<std::string> asked;
  const ProgramResolver resolve = [&](const std::string& program,
                                      const std::string& work_dir) -> Result<std::string> {
    // Recorded before the outcome is decided, so a program that cannot be resolved shows up in
    // `asked` too.
    asked.push_back(program + " in '" + work_dir + "'");
    if (program == "missing.bat") return Error("exec: \"missing.bat\": file does not exist");
    // C:\cwd plays the current directory, used when no working directory is given: "stop.bat" with
    // "" becomes C:\cwd\stop.bat.
    return (work_dir.empty() ? std::string(R"(C:\cwd)") : work_dir) + "\\" + program;
  };
  const DefinitionPaths paths =
      ResolveDefinitionPaths(R"(C:\Q\daemon\kafka_cfg.json)", "start.bat", R"(C:\kafka)",
                             {"stop.bat", "missing.bat"}, resolve);
  // The start command is resolved in the definition's working directory, the stop commands with an
  // empty one, in their order. A failure does not end the series.
  EXPECT_EQ(asked, (std::vector<std::string>{"start.bat in 'C:\\kafka'", "stop.bat in ''",
                                             "missing.bat in ''"}));
  EXPECT_EQ(paths.file, R"(C:\Q\daemon\kafka_cfg.json)");
  EXPECT_EQ(paths.program, R"(C:\kafka\start.bat)");
  // The stop command that cannot be resolved is left out and the others stay.
  EXPECT_EQ(paths.stop_commands, std::vector<std::string>{R"(C:\cwd\stop.bat)"});
  // A start command that cannot be resolved leaves `program` empty, which DefinitionPlan takes as
  // nothing to add.
  EXPECT_FALSE(ResolveDefinitionPaths("f", "missing.bat", "", {}, resolve).program.has_value());
}

}  // namespace
}  // namespace quarnel::acl
