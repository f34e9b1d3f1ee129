#include "setup/sentences.h"

#include <QLabel>
#include <QSet>

namespace {

// Kana, kanji and full-width forms: the characters a line may break between.
bool breaksAnywhere(QChar c) {
    return c.unicode() >= 0x2E80;
}

// Katakana, full-width and half-width, with the long-vowel mark: a loanword, which a line must
// not cut in two ("ネットワー / ク").
bool isKatakana(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x30A1 && u <= 0x30FA) || u == 0x30FC || (u >= 0xFF66 && u <= 0xFF9F);
}

bool endsSentence(const QString& text, qsizetype i) {
    const QChar c = text.at(i);
    return c == u'。' || c == u'！' || c == u'？' || i + 1 == text.size() ||
           text.at(i + 1) == u'\n';
}

} // namespace

QString withWrapTies(const QString& text) {
    QSet<qsizetype> tieBefore;
    for (qsizetype end = 2; end < text.size(); ++end) {
        if (!endsSentence(text, end))
            continue;
        for (const qsizetype i : {end - 1, end}) {
            if (breaksAnywhere(text.at(i - 1)) && breaksAnywhere(text.at(i)))
                tieBefore.insert(i);
        }
    }
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (isKatakana(text.at(i - 1)) && isKatakana(text.at(i)))
            tieBefore.insert(i);
    }
    QString tied;
    tied.reserve(text.size() + tieBefore.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (tieBefore.contains(i))
            tied += QChar(0x2060);
        tied += text.at(i);
    }
    return tied;
}

void showSentences(QLabel* label, const QString& text) {
    // A label set again to what it says would only tell a screen reader of a change there was
    // not.
    if (label->accessibleName() == text && !label->text().isEmpty() == !text.isEmpty())
        return;
    label->setText(withWrapTies(text));
    label->setAccessibleName(text);
}
