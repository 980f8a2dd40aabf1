// The program's Windows-1250 table against the system's own converter (ICU on Debian, code page
// 1250 on Windows): every byte and every character of the basic plane, so that the files written
// on either system are the same bytes.

#include "common/codepage.h"
#include "tests/support/system.h"

#include <QtTest>

using namespace korvex;

class TestCodePage : public QObject {
    Q_OBJECT

private slots:
    void everyByteAsTheSystemReadsIt()
    {
        SKIP_WITH_REASON(NoSystem1250());
        for (int b = 0; b < 256; ++b) {
            const QByteArray byte(1, char(b));
            const QString expected = SystemDecode1250(byte).value();
            QVERIFY2(DecodeText(byte) == expected, qPrintable(QStringLiteral("byte %1").arg(b, 2, 16)));
        }
    }

    void everyCharacterAsTheSystemWritesIt()
    {
        SKIP_WITH_REASON(NoSystem1250());
        int fitting = 0;
        for (char16_t c = 0; c < 0xD800; ++c) {
            const QString text(1, QChar(c));
            const std::optional<QByteArray> expected = SystemEncode1250(text);
            QVERIFY2(EncodeText(text) == expected, qPrintable(QStringLiteral("U+%1").arg(int(c), 4, 16, QLatin1Char('0'))));
            QCOMPARE(FitsCodePage(text), expected.has_value());
            fitting += expected.has_value();
        }
        QCOMPARE(fitting, 256);
        // Beyond the basic plane nothing fits, and a character that does not fit spoils the text.
        QCOMPARE(EncodeText(QStringLiteral("a😀")), std::nullopt);
        QCOMPARE(EncodeText(QStringLiteral("Ő\uFFFD")), std::nullopt);
        QVERIFY(!FitsCodePage(QStringLiteral("Kovács 中")));
    }

    void textsRoundTrip()
    {
        const QString text = QStringLiteral("Őze Ödön, Űrhajós Ügyes; Kovács Éva – 2012.05.03.\r\n");
        QCOMPARE(DecodeText(EncodeText(text).value()), text);
        QCOMPARE(EncodeText(QString()).value(), QByteArray());
        QCOMPARE(EncodeText(QStringView(u"a\0b", 3)).value(), QByteArray("a\0b", 3));
    }
};

QTEST_GUILESS_MAIN(TestCodePage)
#include "test_codepage.moc"
