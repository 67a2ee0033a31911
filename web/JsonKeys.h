#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// The keys of a JSON object as written, in order, repeats included (a
// parser keeps only one of two equal keys, and which one is its choice);
// empty when the text is no JSON object.
std::optional<QStringList> JsonObjectKeys(const QByteArray &text);
