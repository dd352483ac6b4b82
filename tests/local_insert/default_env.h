// The build's own locations of the fixtures and programs, unless the environment names others.
#pragma once

#include <cstdlib>

namespace local_insert_test {

inline const bool default_env_set = [] {
    ::setenv("TABROVA_FIXTURES", TABROVA_DEFAULT_FIXTURES, 0);
    ::setenv("TABROVA_BIN_DIR", TABROVA_DEFAULT_BIN_DIR, 0);
    return true;
}();

}  // namespace local_insert_test
