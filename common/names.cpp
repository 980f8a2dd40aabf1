#include "common/names.h"

#include <QStringList>

namespace korvex {

QString NormalizeName(const QString& name)
{
    QStringList words = name.split(QLatin1Char(' '));
    for (QString& word : words) {
        // An empty word (from a leading, trailing or doubled space) has no letter to raise.
        if (!word.isEmpty() && word[0] >= QLatin1Char('a') && word[0] <= QLatin1Char('z'))
            word[0] = QChar(word[0].unicode() - 'a' + 'A');
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace korvex
