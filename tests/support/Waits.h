#pragma once

#include <QTest>

// Every wait for a condition gets a deadline that a busy machine does not
// miss: Qt Test's five seconds were too few for a suite under the sanitizers
// beside a full load and another suite. A condition that holds ends the wait
// at once, so a passing test takes no longer for it.
inline constexpr int kWaitMs = 30000;

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, kWaitMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, kWaitMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, kWaitMs)
