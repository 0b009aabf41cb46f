// The one owner of a run's end, in a process of its own (nothing else here
// registers a release): releases run the latest first, each once, however
// often the end is asked for; a release that calls library code makes a
// signal wait for the next safe point, and the second signal does not.
#include <gtest/gtest.h>

#include <string>

#include "base/run.h"

namespace {

std::string ran;

void release_a() { ran += "a"; }
void release_b() { ran += "b"; }
void release_c() { ran += "c"; }

TEST(RunRegistry, ReleasesRunTheLatestFirstEachOnce) {
    ran.clear();
    run_register(release_a);
    run_register(release_b);
    run_register_deferred(release_c);
    run_release_all();
    EXPECT_EQ(ran, "cba");
    run_release_all();
    EXPECT_EQ(ran, "cba") << "each once";
}

TEST(RunRegistry, ASignalWaitsOnlyWhileALibraryReleaseIsRegistered) {
    ran.clear();
    run_register(release_a);
    EXPECT_FALSE(run_defer_signal(2)) << "every release is safe in a handler: act at once";
    run_register_deferred(release_b);
    EXPECT_TRUE(run_defer_signal(2)) << "noted for the next safe point";
    EXPECT_EQ(run_pending_signal(), 2);
    EXPECT_FALSE(run_defer_signal(15)) << "the second signal acts at once";
    EXPECT_EQ(run_pending_signal(), 2) << "with the first one's report";
    run_release_all();
    EXPECT_EQ(ran, "ba");
}

}  // namespace
