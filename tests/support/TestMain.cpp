// Every test process gets a fresh HOME and XDG folders, so no test reads or writes the real
// user's settings, pictures, logs or keyring. Screen-level tests attach to the display that the
// x11 CTest fixture started; all others run on the offscreen platform.
#include "Platform/MemorySecretStore.h"
#include "Platform/UserFileMode.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv)
{
    // As the app does at its start, so no test that narrows the mask makes it the user's.
    UserFileMode::readUserMask();
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }

    TestEnvironment environment;
    if (!environment.prepare()) {
        return 1;
    }
    // Tests never reach the user's keyring; the keyring tests make their own store.
    SecretStore::setStandard(std::make_unique<MemorySecretStore>());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
