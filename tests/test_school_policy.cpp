// The school's central settings through the real window: a value that the school's IT sets goes
// over the user's own copy of the settings, the program uses it (the download goes to the school's
// server), the settings panel shows it greyed and says who set it, and a change reaches the next
// start. The reading and the rules of the values: tests/core/test_policy.cpp.

#include "shell/uMain.h"
#include "tests/support/http_server.h"
#include "tests/support/system.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QTabWidget>

using namespace korvex;

namespace {

// The user's own copy: a server that does not answer, and a proxy host of the user's.
QByteArray OwnSettings(const QString& url)
{
    return QStringLiteral("\r\n[KORVEX Server And Proxy]\r\nURL=%1\r\nProxy=\r\nProxyPort=0\r\nProxyUser=NOPASS\r\n"
                          "ProxyPW=NOPASS\r\n\r\n")
        .arg(url)
        .toLatin1();
}

const QString kOwnServer = QStringLiteral("http://127.0.0.1:9/sajat/");

void OpenSettingsPanel(TfrmKORVEX& w)
{
    TypeCommand(w, QStringLiteral("morvind"));
    QVERIFY(!w.pSetPass->isHidden());
    w.pgSettings->setCurrentWidget(w.tsServerAndProxy);
}

}  // namespace

class TestSchoolPolicy : public QObject {
    Q_OBJECT

private slots:
    void overridesTheUsersCopyUntilItChanges()
    {
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.ini")), OwnSettings(kOwnServer));
        SchoolPolicy policy;
        TestHttpServer school;
        school.body = DatabaseRecord("v", "2021/2022", 3, "Kis Éva", "10,8,9,8,8,7,5,5,5,5");
        policy.set({{QStringLiteral("ServerURL"), school.url()}, {QStringLiteral("ProxyPort"), 0}});
        {
            TfrmKORVEX w;
            QCOMPARE(w.ServerURL, school.url());
            ShowWindow(w);
            OpenSettingsPanel(w);
            QCOMPARE(w.eServerURL->text(), school.url());
            QVERIFY(!w.eServerURL->isEnabled());
            QVERIFY(!w.eProxyPort->isEnabled());
            QVERIFY(w.eProxyServer->isEnabled() && w.eProxyUser->isEnabled() && w.eProxyPassword->isEnabled());
            QCOMPARE(w.eServerURL->toolTip(), QStringLiteral("Ezt az értéket az iskola informatikusa állította be."));
            QVERIFY(w.lPolicy->isVisibleTo(w.tsServerAndProxy));
            QCOMPARE(w.lPolicy->text(),
                     QStringLiteral("A szürke mezők értékét az iskola informatikusa állította be; itt nem módosíthatók."));
            QVERIFY(!w.lPolicy->geometry().intersects(w.eProxyPassword->geometry()));
            QVERIFY(!w.lPolicy->geometry().intersects(w.Button1->geometry()));
            // Saving the tab keeps the school's value in effect, and the panel as it was.
            QTest::mouseClick(w.Button1, Qt::LeftButton);
            QVERIFY(w.pSetPass->isHidden());
            QCOMPARE(w.ServerURL, school.url());
            QVERIFY(!w.eServerURL->isEnabled());
            // The program uses it: the update command downloads from the school's server.
            TypeCommand(w, QStringLiteral("frison"));
            QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), school.body);
            QCOMPARE(school.requests.size(), 1);
        }
        // A change reaches the next start.
        policy.set({{QStringLiteral("ServerURL"), QStringLiteral("https://uj.tankerulet.hu/")}});
        {
            TfrmKORVEX w;
            QCOMPARE(w.ServerURL, QStringLiteral("https://uj.tankerulet.hu/"));
            QVERIFY(!w.eServerURL->isEnabled());
            QVERIFY(w.eProxyPort->isEnabled());
        }
        // Without a policy the user's own settings are in effect again, and nothing says IT set them.
        WriteFile(folder.file(QStringLiteral("korvex.ini")), OwnSettings(kOwnServer));
        policy.set({});
        {
            TfrmKORVEX w;
            QCOMPARE(w.ServerURL, kOwnServer);
            QVERIFY(w.eServerURL->isEnabled());
            QVERIFY(!w.lPolicy->isVisibleTo(w.tsServerAndProxy));
        }
    }

    // The school's posting key from the policy goes with the post in place of the user's own, and
    // the server tab says who set it.
    void thePostingKeyGoesWithThePost()
    {
        TempFolder folder;
        const QString own = QStringLiteral("Ab3dEf6hIj9lMn2pQr5tUv8xYz1B4C7D");
        const QString school = QStringLiteral("Zz9yXx8wVv7uTt6sRr5qPp4oNn3mLl2k");
        WriteFile(folder.file(QStringLiteral("korvex.ini")),
                  OwnSettings(kOwnServer) + "[KORVEX Posting Key]\r\nKey=" + EncodeSetting(own).toLatin1() + "\r\n\r\n");
        TestHttpServer server;
        SchoolPolicy policy;
        policy.set({{QStringLiteral("ServerURL"), server.url()}, {QStringLiteral("PostingKey"), EncodeSetting(school)}});
        TfrmKORVEX w;
        QCOMPARE(w.PostingKey, school);
        QVERIFY(w.lPolicy->isVisibleTo(w.tsServerAndProxy));
        QCOMPARE(w.lPolicy->text(), QStringLiteral("A szürke mezők értékét az iskola informatikusa állította be; itt nem "
                                                   "módosíthatók. Az iskola beküldési kulcsát az iskola informatikusa "
                                                   "állította be."));
        w.ResultRecord = QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");
        ModalAnswerer answers;
        w.SendResultRecord();
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].header("Korvex-Key"), school.toLatin1());
    }

    // Without a settings file the school's values go over the defaults.
    void overridesTheDefaults()
    {
        TempFolder folder;
        SchoolPolicy policy;
        policy.set({{QStringLiteral("ProxyServer"), QStringLiteral("proxy.tankerulet")}, {QStringLiteral("ProxyPort"), 3128}});
        TfrmKORVEX w;
        QCOMPARE(w.ProxyServer, QStringLiteral("proxy.tankerulet"));
        QCOMPARE(w.ProxyPort, 3128);
        QCOMPARE(w.eProxyPort->text(), QStringLiteral("3128"));
        QCOMPARE(w.ServerURL, Settings().ServerURL);
    }

    // A value that the program cannot use is told at the start, and the user's own stays.
    void aFaultyValueIsTold()
    {
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.ini")), OwnSettings(kOwnServer));
        SchoolPolicy policy;
        policy.set({{QStringLiteral("ProxyPort"), QStringLiteral("sok")},
                    {QStringLiteral("ServerURL"), QStringLiteral("https://korvex.tankerulet.hu/")}});
        ModalAnswerer answers;
        TfrmKORVEX w;
        QVERIFY(WaitFor([&] { return answers.messages.size() == 1; }));
        QVERIFY2(answers.messages[0].startsWith(QStringLiteral("Hiba az iskola központi beállításaiban")),
                 qPrintable(answers.messages[0]));
        QVERIFY(answers.messages[0].contains(QStringLiteral("ProxyPort: nem egész szám 0 és 65535 között.")));
        QCOMPARE(w.ProxyPort, 0);
        QVERIFY(w.eProxyPort->isEnabled());
        QCOMPARE(w.ServerURL, QStringLiteral("https://korvex.tankerulet.hu/"));
    }
};

KORVEX_TEST_MAIN(TestSchoolPolicy)
#include "test_school_policy.moc"
