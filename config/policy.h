#pragma once
// The school's central settings: values that the school's IT sets for every user of a PC, which
// take precedence over the user's own settings file and are read again at every start (a change
// reaches every user the next time the program starts). On Windows they are the values of the
// policy key HKEY_LOCAL_MACHINE\Software\Policies\KORVEX, which group policy sets with the
// templates of packaging/windows/policy; on Debian the lines of the machine's file
// /etc/korvex/policy.ini. platform::ReadPolicyValues reads them. The settings file stays the
// store of everything else.

#include "config/settings_file.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <array>

namespace korvex {

// The values a policy may set, by name: first those of "[KORVEX Server And Proxy]" in the order
// of its lines and of the server tab's edits, then the school's posting key of
// "[KORVEX Posting Key]". Each is written as the settings file's line holds it after its label:
// the URL and the proxy host as they are, the port in decimal (on Windows a number value too),
// the proxy user, the proxy password and the posting key encoded (EncodeSetting; "NOPASS" for
// none).
inline constexpr int kPolicyCount = 6;
inline constexpr int kPolicyPostingKey = 5;
inline const std::array<QString, kPolicyCount> kPolicyNames = {
    QStringLiteral("ServerURL"), QStringLiteral("ProxyServer"), QStringLiteral("ProxyPort"),
    QStringLiteral("ProxyUser"), QStringLiteral("ProxyPassword"), QStringLiteral("PostingKey")};

// A policy's values by name, as read; names not listed above are not looked at.
using PolicyValues = QMap<QString, QString>;

struct PolicyOutcome {
    // Which of kPolicyNames the policy set.
    std::array<bool, kPolicyCount> set{};
    // A Hungarian line for each value that is not one the program could use; such a value is
    // left out, and the user's own stays.
    QStringList faults;
};

// Puts the policy's values into `values`, over what the settings file gave.
PolicyOutcome ApplyPolicy(const PolicyValues& policy, Settings& values);

}  // namespace korvex
