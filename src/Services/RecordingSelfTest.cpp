#include "Services/RecordingSelfTest.h"

#include "Platform/MemorySettingsStore.h"
#include "Utilities/UserDefaults.h"

#include <cstdio>
#include <cstdlib>

void RecordingSelfTest::runStandaloneAndExit(int, char**)
{
    // The test assigns recording settings of its own; they must never reach the user's.
    UserDefaults::setStandard(std::make_unique<MemorySettingsStore>());

    std::fprintf(stdout, "SELFTEST_RESULT=FAILED not built\n");
    std::fflush(stdout);
    std::exit(2);
}
