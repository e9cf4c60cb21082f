// Linked into every test program: a run in which no case failed and some case skipped ends
// with status 77, which CTest reports as skipped (SKIP_RETURN_CODE), so that a suite run in
// one process never shows as passed while one of its cases did not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class SkipStatus : public ::testing::EmptyTestEventListener {
    // After the summary: End events reach the listeners in reverse order, and the printer
    // writes the summary at the end of the iteration, before the program's end.
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (unit.Passed() && unit.skipped_test_count() > 0) {
            std::fflush(nullptr);
            std::exit(77);
        }
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipStatus);
    return true;
}();

}  // namespace
