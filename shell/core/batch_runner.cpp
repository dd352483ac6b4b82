#include "shell/core/batch_runner.h"

namespace tabrova {
std::string classify_message(const std::string&) { return "info"; }
Operations default_operations() { return {}; }
BatchTotals run_batch(const RunPlan&, const Operations&, const LogSink&) { return {}; }
}  // namespace tabrova
