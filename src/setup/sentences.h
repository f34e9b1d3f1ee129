#pragma once

#include <QString>

class QLabel;

// Japanese wraps between any two characters, so a wrapped sentence can leave its last syllable
// alone on a line ("い。"). `text` with the last two characters of each sentence (and of each
// line) tied to the one before them by word joiners (U+2060), which show nothing; so are the
// letters of a katakana word, which a line must not cut in two ("プロセ / ス").
QString withWrapTies(const QString& text);

// Shows `text` on a label that wraps, its sentence ends tied; the label's accessible name is the
// text as written, which is what screen readers read and what the program compares.
void showSentences(QLabel* label, const QString& text);
