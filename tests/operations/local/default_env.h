// The build's own locations of the fixtures and programs, unless the environment names others.
#pragma once

#include "support/test_support.h"

namespace local_insert_test {

inline const bool default_env_set = [] {
    testsupport::default_env("TABROVA_FIXTURES", TABROVA_DEFAULT_FIXTURES);
    testsupport::default_env("TABROVA_BIN_DIR", TABROVA_DEFAULT_BIN_DIR);
    return true;
}();

}  // namespace local_insert_test
