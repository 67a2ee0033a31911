/*
 * Finds the keys and sections of a settings file that are not among the known ones, and words a
 * message for each, with a likely correction where there is one. SettingsFileKeys() and
 * BridgeFileKeys() supply the lists, UnknownKeys() holds the file against them, and NearestWord()
 * picks the correction by the edit count from distance(). Nothing is kept between calls.
 */
#include "KnownKeys.h"

#include "IniFile.h"
#include "SettingsKeys.h"

#include <algorithm>
#include <vector>

namespace {

QString latin1(const char *text)
{
    return QString::fromLatin1(text);
}

QStringList sharedMqttKeys()
{
    return {latin1(kHostKey),     latin1(kBrokerPortKey), latin1(kClientIdKey), latin1(kUserKey), latin1(kPasswordKey),
            latin1(kCaFileKey),   latin1(kCertFileKey),   latin1(kKeyFileKey),  latin1(kPrefixKey)};
}

// Edits from one word to the other, a swap of two neighbours counting as one.
int distance(const QString &a, const QString &b)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // d[i][j] is the number of edits from the first i letters of a to the first j of b. Row and
    // column 0 stand for an empty beginning, hence the extra one in each size.
    std::vector<std::vector<int>> d(size_t(n + 1), std::vector<int>(size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // From "hots" to "host", at i = j = 4, the swap gives d[2][2] + 1 = 1, where two
            // replacements would cost 2 and put the word out of NearestWord()'s reach.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

} // namespace

QList<SectionKeys> SettingsFileKeys()
{
    return {{latin1(kCommunicationsSection), {latin1(kPortKey), latin1(kModuleKey)}},
            {latin1(kFormSection), {latin1(kTopKey), latin1(kLeftKey)}},
            {latin1(kMqttSection), sharedMqttKeys()}};
}

// [Channels] and [Ports] are not in this list, so a caller that closes the sections has to pass
// them as free ones to keep them from being reported.
QList<SectionKeys> BridgeFileKeys()
{
    return {{latin1(kMqttSection), sharedMqttKeys() + QStringList{latin1(kDeviceIdKey), latin1(kNameKey),
                                                                 latin1(kDiscoveryKey), latin1(kDiscoveryPrefixKey),
                                                                 latin1(kRefreshSecondsKey), latin1(kLostAfterSecondsKey)}},
            {latin1(kModuleSection), {latin1(kModulePortKey), latin1(kModuleDeviceKey)}}};
}

// The limit grows with the shorter word: four letters allow max(1, 4 / 3) = 1 edit, so "Hots"
// finds "Host"; eight letters allow 2.
QString NearestWord(const QString &word, const QStringList &candidates)
{
    const QString typed = word.toLower();
    QString nearest;
    int best = 0;
    for (const QString &candidate : candidates) {
        const int edits = distance(typed, candidate.toLower());
        // Only strictly fewer edits replace a candidate, so on a tie the earlier one in the list
        // stays.
        if (nearest.isEmpty() || edits < best) {
            nearest = candidate;
            best = edits;
        }
    }
    // Near enough to be the same word mistyped: a third of it at most.
    if (nearest.isEmpty() || best > qMax<qsizetype>(1, qMin(word.size(), nearest.size()) / 3))
        return {};
    return nearest;
}

QString UnknownKeyMessage(const QString &file, const QString &section, const QString &key, const QString &value,
                          const QStringList &known)
{
    const QString nearest = NearestWord(key, known);
    // The values go in with a single arg() call, so a "%1" in the file's own text is not taken for
    // a placeholder.
    return QStringLiteral("%1: [%2] %3=%4: unknown key%5")
        .arg(file, section, key, value, nearest.isEmpty() ? QString() : QStringLiteral(" (%1?)").arg(nearest));
}

QStringList UnknownKeys(const IniFile &ini, const QList<SectionKeys> &known, bool sectionsClosed,
                        const QStringList &freeSections)
{
    QStringList messages;
    QStringList names;
    for (const SectionKeys &section : known) {
        names << section.section;
        for (const QString &key : ini.keys(section.section)) {
            if (!section.keys.contains(key, Qt::CaseInsensitive))
                messages << UnknownKeyMessage(ini.fileName(), section.section, key,
                                              ini.readString(section.section, key, QString()), section.keys);
        }
    }
    if (!sectionsClosed)
        return messages;
    for (const QString &section : ini.sections()) {
        if (names.contains(section, Qt::CaseInsensitive) || freeSections.contains(section, Qt::CaseInsensitive))
            continue;
        const QString nearest = NearestWord(section, names + freeSections);
        messages << QStringLiteral("%1: [%2]: unknown section%3")
                        .arg(ini.fileName(), section,
                             nearest.isEmpty() ? QString() : QStringLiteral(" ([%1]?)").arg(nearest));
    }
    return messages;
}
