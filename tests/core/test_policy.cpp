// The school's central settings: read from the system's place (a registry key on Windows, a file
// on Debian) and put over the settings file's values.

#include "common/platform.h"
#include "config/policy.h"
#include "tests/support/system.h"

#include <QTest>

using namespace korvex;

namespace {

// Expected back by the rows whose policy brings no usable PostingKey. It is 32 characters long,
// like the key the posting key rows use, but differs from it.
const QString kOwnKey = QStringLiteral("Ab3dEf6hIj9lMn2pQr5tUv8xYz1B4C7D");

// The user's own values, as a settings file gave them.
Settings OwnValues()
{
    Settings values;
    values.ServerURL = QStringLiteral("http://sajat.example/");
    values.ProxyServer = QStringLiteral("proxy.sajat");
    values.ProxyPort = 8080;
    values.ProxyUser = QStringLiteral("tanar");
    values.ProxyPassword = QStringLiteral("titok");
    values.keys[2] = QStringLiteral("vizsga");
    values.PostingKey = kOwnKey;
    return values;
}

}  // namespace

// Checks two halves apart: ApplyPolicy(), fed by hand in applied(), and the reading from the
// system's place in readFromTheSystem(), whose result then goes through ApplyPolicy() as well.
// Policy values travel as texts by name; ApplyPolicy() changes the Settings it is given and
// returns which values were set and a fault for each refused one. Both tests start from
// OwnValues(), so a kept value can be told from a replaced one.
class TestPolicy : public QObject {
    Q_OBJECT

private slots:
    // Each value as the settings file's line holds it after its label; a value that is not one
    // is left out, with a fault naming it, and the user's own stays.
    void applied_data()
    {
        QTest::addColumn<PolicyValues>("policy");
        QTest::addColumn<QStringList>("expected");  // ServerURL, ProxyServer, ProxyPort, ProxyUser, ProxyPassword, PostingKey
        // A digit per value, in the order of the expected column: "010000" means that ProxyServer
        // alone was set.
        QTest::addColumn<QString>("set");           // which were set, as 0 and 1
        QTest::addColumn<QStringList>("faultNames");
        const QStringList own = {"http://sajat.example/", "proxy.sajat", "8080", "tanar", "titok", kOwnKey};
        const QString key = QStringLiteral("Zz9yXx8wVv7uTt6sRr5qPp4oNn3mLl2k");
        QTest::newRow("none") << PolicyValues{} << own << "000000" << QStringList{};
        QTest::newRow("the server") << PolicyValues{{"ServerURL", "https://korvex.tankerulet.hu/"}}
                                    << QStringList{"https://korvex.tankerulet.hu/", "proxy.sajat", "8080", "tanar", "titok", kOwnKey}
                                    << "100000" << QStringList{};
        // An empty ProxyServer and port 0 are accepted and count as set, while NOPASS stands for
        // an empty user name. The section leaves PostingKey out, so the sixth digit is 0 and the
        // user's key stays.
        QTest::newRow("the whole section")
            << PolicyValues{{"ServerURL", "https://k/"}, {"ProxyServer", ""}, {"ProxyPort", "0"},
                            {"ProxyUser", "NOPASS"}, {"ProxyPassword", EncodeSetting(QStringLiteral("új jelszó"))}}
            << QStringList{"https://k/", "", "0", "", "új jelszó", kOwnKey} << "111110" << QStringList{};
        QTest::newRow("an empty encoded value is none") << PolicyValues{{"ProxyUser", ""}}
                                                        << QStringList{"http://sajat.example/", "proxy.sajat", "8080", "", "titok", kOwnKey}
                                                        << "000100" << QStringList{};
        // Names are matched with their case: serverurl does not set ServerURL, and raises no fault
        // either.
        QTest::newRow("names of other things are not looked at")
            << PolicyValues{{"ExamPassword", "x"}, {"serverurl", "http://kisbetu/"}, {"Levels", "1"}} << own << "000000"
            << QStringList{};
        // A refused value does not hold up the others: ProxyServer is still set. The address fails
        // for its line break, 65536 is one above the highest port, "tanar" is not in encoded form
        // and "65438,x" has a part that is no number. The faults are compared in order, which
        // follows that of the expected column.
        QTest::newRow("faults") << PolicyValues{{"ServerURL", "http://a/\r\nProxy=b"}, {"ProxyPort", "65536"},
                                                {"ProxyUser", "tanar"}, {"ProxyPassword", "65438,x"},
                                                {"ProxyServer", "proxy.tankerulet"}}
                                << QStringList{"http://sajat.example/", "proxy.tankerulet", "8080", "tanar", "titok", kOwnKey}
                                << "010000"
                                << QStringList{"ServerURL", "ProxyPort", "ProxyUser", "ProxyPassword"};
        QTest::newRow("the posting key") << PolicyValues{{"PostingKey", EncodeSetting(key)}}
                                         << QStringList{"http://sajat.example/", "proxy.sajat", "8080", "tanar", "titok", key}
                                         << "000001" << QStringList{};
        // NOPASS is a valid value here too: it removes the user's key, and the digit is 1 though
        // the result is empty.
        QTest::newRow("no posting key") << PolicyValues{{"PostingKey", "NOPASS"}}
                                        << QStringList{"http://sajat.example/", "proxy.sajat", "8080", "tanar", "titok", ""}
                                        << "000001" << QStringList{};
        // A key cut short, or not encoded: a fault, which does not show it.
        QTest::newRow("a posting key cut short") << PolicyValues{{"PostingKey", EncodeSetting(key.left(31))}} << own
                                                 << "000000" << QStringList{"PostingKey"};
        QTest::newRow("a posting key not encoded") << PolicyValues{{"PostingKey", key}} << own << "000000"
                                                   << QStringList{"PostingKey"};
        QTest::newRow("a port that is no number") << PolicyValues{{"ProxyPort", " 3128"}} << own << "000000"
                                                  << QStringList{"ProxyPort"};
        QTest::newRow("a character the file cannot hold") << PolicyValues{{"ProxyServer", "proxy.☃"}} << own << "000000"
                                                          << QStringList{"ProxyServer"};
    }
    void applied()
    {
        QFETCH(PolicyValues, policy);
        QFETCH(QStringList, expected);
        QFETCH(QString, set);
        QFETCH(QStringList, faultNames);
        Settings values = OwnValues();
        const PolicyOutcome outcome = ApplyPolicy(policy, values);
        QCOMPARE((QStringList{values.ServerURL, values.ProxyServer, QString::number(values.ProxyPort), values.ProxyUser,
                              values.ProxyPassword, values.PostingKey}),
                 expected);
        // The text is the start of the key the posting key rows use; the two rows that refuse it
        // must not repeat it in their fault.
        for (const QString& fault : outcome.faults)
            QVERIFY2(!fault.contains(QStringLiteral("Zz9yXx8w")), qPrintable(fault));
        QString setText;
        for (bool s : outcome.set)
            setText += s ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(setText, set);
        QStringList names;
        // A fault starts with the value's name and a colon, and only the name is compared: the
        // wording after it is free to change.
        for (const QString& fault : outcome.faults)
            names << fault.section(QLatin1Char(':'), 0, 0);
        QCOMPARE(names, faultNames);
        // Nothing else changes.
        Settings rest = values;
        const Settings own = OwnValues();
        rest.ServerURL = own.ServerURL, rest.ProxyServer = own.ProxyServer, rest.ProxyPort = own.ProxyPort;
        rest.ProxyUser = own.ProxyUser, rest.ProxyPassword = own.ProxyPassword, rest.PostingKey = own.PostingKey;
        QVERIFY(rest == own);
    }

    // From the system's own place: texts and numbers, read again each time.
    void readFromTheSystem()
    {
        SchoolPolicy policy;
        QVERIFY(platform::ReadPolicyValues().isEmpty());
        // ProxyPort goes in as a number and is expected back as the text "3128", the form in which
        // ApplyPolicy() takes it.
        policy.set({{QStringLiteral("ServerURL"), QStringLiteral("https://korvex.tankerulet.hu/iskola/")},
                    {QStringLiteral("ProxyPort"), 3128},
                    {QStringLiteral("ProxyPassword"), QStringLiteral("65438,65437")}});
        const PolicyValues read = platform::ReadPolicyValues();
        QCOMPARE(read.value(QStringLiteral("ServerURL")), QStringLiteral("https://korvex.tankerulet.hu/iskola/"));
        QCOMPARE(read.value(QStringLiteral("ProxyPort")), QStringLiteral("3128"));
        QCOMPARE(read.value(QStringLiteral("ProxyPassword")), QStringLiteral("65438,65437"));
        Settings values = OwnValues();
        const PolicyOutcome outcome = ApplyPolicy(read, values);
        QVERIFY(outcome.faults.isEmpty());
        QCOMPARE(values.ProxyPort, 3128);
        // The encoded parts are 65535 less the character's code: 65438 gives 97, an a, and 65437
        // gives 98, a b.
        QCOMPARE(values.ProxyPassword, QStringLiteral("ab"));
        // A change is seen at the next reading.
        policy.set({{QStringLiteral("ServerURL"), QStringLiteral("https://uj.tankerulet.hu/")}});
        // set() replaces the whole policy, so the earlier port and password must be gone from the
        // reading as well.
        QCOMPARE(platform::ReadPolicyValues(),
                 (PolicyValues{{QStringLiteral("ServerURL"), QStringLiteral("https://uj.tankerulet.hu/")}}));
    }
};

QTEST_GUILESS_MAIN(TestPolicy)
#include "test_policy.moc"
