#pragma once

#include <QStringList>

// What the command line asks of this process.
namespace LaunchMode {
// The recording self test runs instead of the app when an argument is exactly
// "--selftest-recording"; an argument that only contains it does not count.
bool isRecordingSelfTest(const QStringList& arguments);
// The same question about this process's own arguments.
bool processIsRecordingSelfTest();
} // namespace LaunchMode
