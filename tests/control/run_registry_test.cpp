// The one owner of a run's end, in a process of its own (nothing else here
// registers a release): releases run the latest first, each once, however
// often the end is asked for; a release that calls library code makes a
// signal wait for the next safe point, and the second signal does not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/run.h"

namespace {

std::string ran;

// Each release is handed back the data it was registered with.
void release(void* data) { ran += static_cast<const char*>(data); }
char a[] = "a";
char b[] = "b";
char c[] = "c";

TEST(RunRegistry, ReleasesRunTheLatestFirstEachOnce) {
    ran.clear();
    run_register(release, a);
    run_register(release, b);
    run_register_deferred(release, c);
    run_release_all();
    EXPECT_EQ(ran, "cba");
    run_release_all();
    EXPECT_EQ(ran, "cba") << "each once";
}

TEST(RunRegistry, ASignalWaitsOnlyWhileALibraryReleaseIsRegistered) {
    ran.clear();
    run_register(release, a);
    EXPECT_FALSE(run_defer_signal(2)) << "every release is safe in a handler: act at once";
    run_register_deferred(release, b);
    EXPECT_TRUE(run_defer_signal(2)) << "noted for the next safe point";
    EXPECT_EQ(run_pending_signal(), 2);
    EXPECT_FALSE(run_defer_signal(15)) << "the second signal acts at once";
    EXPECT_EQ(run_pending_signal(), 2) << "with the first one's report";
    run_release_all();
    EXPECT_EQ(ran, "ba");
}

TEST(RunRegistryDeathTest, OneReleaseTooManyIsSaidAndTheOthersRun) {
    EXPECT_DEATH(
        {
            ran.clear();
            for (std::size_t i = 0; i <= RUN_RELEASES; ++i) run_register([](void*) { std::fputs("r", stderr); }, a);
        },
        "qor: a release too many \\(more than 8\\): the program is at fault\nrrrrrrrr");
}

}  // namespace
