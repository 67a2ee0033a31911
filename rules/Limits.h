#pragma once

#include <QByteArray>

#include <optional>

// How long a relay may be asked to stay on by itself: a day, for a pulse
// asked from anywhere and for the rules of [Channels] alike.
inline constexpr qint64 kMaxPulseMs = 24LL * 60 * 60 * 1000;
inline constexpr qint64 kMaxAutoOffSeconds = 24 * 60 * 60;

// Whole milliseconds from 1 to kMaxPulseMs, blanks around them allowed;
// empty for anything else.
std::optional<qint64> ParsePulseMs(const QByteArray &text);
