// The main of every test executable: GoogleTest's, except that the executable also serves as
// the helper that sends a console Ctrl+C to a child's tree, as quarnel.exe does, so that a test
// that stops a child gracefully needs no other program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/console_ctrl.h"

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == quarnel::process::kCtrlCWord) {
    return quarnel::process::RunCtrlCSender(std::vector<std::string>(argv + 2, argv + argc));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
