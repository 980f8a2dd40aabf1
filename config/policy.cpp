/*
 * Lays centrally set values over settings that are already filled in. ApplyPolicy walks
 * kPolicyNames by index and tests each value it finds by the settings file's own rules, such as
 * ParseDecimal and DecodeSetting. A value that passes is stored and marked in the outcome; one
 * that fails adds a fault line and leaves its setting and mark alone, so the rest still apply. It
 * has to run after ReadSettings, which would otherwise overwrite what it stored.
 */
#include "config/policy.h"

#include "common/codepage.h"

namespace korvex {

namespace {

// The text of a fault: the value's name, and what is wrong.
QString Fault(const QString& name, const QString& what)
{
    return QStringLiteral("%1: %2").arg(name, what);
}

// A plain value: one line of characters the settings file can hold.
bool IsPlainValue(const QString& text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) && EncodeText(text).has_value();
}

}  // namespace

PolicyOutcome ApplyPolicy(const PolicyValues& policy, Settings& values)
{
    PolicyOutcome outcome;
    // The tables follow the order of kPolicyNames: 0 and 1 are plain, 2 is the port, 3 and 4 reach
    // secret[0] and secret[1] through i - 3. Reordering the names means changing these too.
    QString* const plain[] = {&values.ServerURL, &values.ProxyServer};
    QString* const secret[] = {&values.ProxyUser, &values.ProxyPassword};
    for (int i = 0; i < kPolicyCount; ++i) {
        const QString& name = kPolicyNames[i];
        const auto found = policy.constFind(name);
        if (found == policy.constEnd())
            continue;
        const QString& text = found.value();
        if (i < 2) {
            if (!IsPlainValue(text)) {
                outcome.faults << Fault(name, QStringLiteral("sortörést vagy a beállítások fájljában nem tárolható "
                                                             "karaktert tartalmaz."));
                continue;
            }
            *plain[i] = text;
        } else if (i == 2) {
            const std::optional<qint32> port = ParseDecimal(text);
            if (!port || *port < 0 || *port > 65535) {
                outcome.faults << Fault(name, QStringLiteral("nem egész szám 0 és 65535 között."));
                continue;
            }
            values.ProxyPort = *port;
        } else {
            // Stays empty for an empty text or NOPASS, which therefore clears the user's own
            // value.
            QString decoded;
            if (!text.isEmpty() && text != kNoPass) {
                bool ok = false;
                decoded = DecodeSetting(text, &ok);
                // The length is that of the value encoded afresh, not of the text as given:
                // "+065470" counts as the five characters of "65470".
                if (!ok || EncodeSetting(decoded).size() > kMaxEncodedLength) {
                    outcome.faults << Fault(name, QStringLiteral("nem a beállítások fájljának kódolt értéke "
                                                                 "(vesszővel elválasztott egész számok, vagy NOPASS)."));
                    continue;
                }
            }
            if (i == kPolicyPostingKey) {
                // Not shown, not even a piece of it: a mistyped key is a secret all the same.
                if (!decoded.isEmpty() && !IsPostingKey(decoded)) {
                    outcome.faults << Fault(name, QStringLiteral("nem beküldési kulcs: %1 betű (A-Z, a-z) vagy számjegy "
                                                                 "kell, kódolva.")
                                                      .arg(kPostingKeyLength));
                    continue;
                }
                values.PostingKey = decoded;
            } else {
                *secret[i - 3] = decoded;
            }
        }
        outcome.set[i] = true;
    }
    return outcome;
}

}  // namespace korvex
