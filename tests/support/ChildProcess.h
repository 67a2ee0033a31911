#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// A helper program a test starts ends with the test, also when the test
// crashes: otherwise it would hold the test's output open, and ctest would
// wait for it until its timeout.
inline void EndWithTheTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}
