#pragma once
// Where the real parts for tests live: ../shared/testdata beside the project's root;
// PLENVOX_SHARED_TESTDATA names another place. A test that needs one skips when absent.

#include <cstdlib>
#include <filesystem>

inline std::filesystem::path SharedTestData() {
    if (const char* dir = std::getenv("PLENVOX_SHARED_TESTDATA")) return dir;
    // PLENVOX_TEST_DATA_DIR is <root>/<library>/tests/data.
    return std::filesystem::path(PLENVOX_TEST_DATA_DIR).parent_path().parent_path().parent_path().parent_path() /
           "shared" / "testdata";
}
