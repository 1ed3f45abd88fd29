#include "log_files.h"

#include <gtest/gtest.h>

namespace quarnel::startup {
namespace {

// README: each definition's output goes to daemon\log\<definition>.log, rotated as the daemon's
// own files are: moved to a backup before it would pass 50 MB (megabytes of 1,048,576 bytes, as
// the daemon's file logger counts them), the 10 newest backups of at most 10 days kept.
TEST(LogFiles, OutputFilesHaveTheProductionRotation) {
  const process::OutputLogConfig c = OutputLogSettings("C:/Program Files/Quarnel", "kafka_cfg");
  EXPECT_EQ(c.writer.path, "C:/Program Files/Quarnel/daemon/log/kafka_cfg.log");
  EXPECT_EQ(c.writer.max_size_bytes, 52428800);
  EXPECT_EQ(c.writer.max_backups, 10);
  EXPECT_EQ(c.writer.max_age_days, 10);
}

}  // namespace
}  // namespace quarnel::startup
