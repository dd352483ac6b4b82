// The lines of a run as the log shows them (text and the tag's name), and a sink that records
// them.
#pragma once

#include <string>
#include <vector>

#include "core/batch_runner.h"

namespace coretest {

struct LogLine {
    std::string text;
    std::string tag;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

inline LogLine named(const tabrova::LogEvent& e) {
    return {e.text, std::string(excel_handler::tag_name(e.tag))};
}

inline std::vector<LogLine> named(const std::vector<tabrova::LogEvent>& events) {
    std::vector<LogLine> out;
    for (const auto& e : events) out.push_back(named(e));
    return out;
}

struct Recorder {
    std::vector<LogLine> lines;
    tabrova::LogSink sink() {
        return [this](const tabrova::LogEvent& line) { lines.push_back(named(line)); };
    }
};

}  // namespace coretest
