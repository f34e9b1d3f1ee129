/*
 * Builds a reception note's subject and body from NoteFields in fixed wording, with each composed
 * line ending in a lone CR.
 */
#include "note/compose.h"

namespace {

const QChar CR(u'\r');

QString contactLine(const NoteFields& f, const QString& kindCaption) {
    return u"　"_qs + f.callerName + u"氏 ("_qs + f.affiliation + u") "_qs + kindCaption +
           u"。"_qs + CR;
}

QString requestLine(qint16 state, const QString& caption) {
    // Only a plain check counts as a request; a grey box reads as "no".
    return (state == 1 ? u"　○"_qs : u"　×"_qs) + caption + CR;
}

} // namespace

QString composeSubject(const NoteFields& f) {
    QString kind;
    if (f.kind0Selected)
        kind = f.kind0Caption;
    // When both kinds are selected, the second caption wins in the subject while the body gets a
    // contact line for each. With neither selected, the brackets stay empty.
    if (f.kind1Selected)
        kind = f.kind1Caption;
    return u"受付表 ("_qs + kind + u") ["_qs + f.stamp + u"]"_qs;
}

QString composeBody(const NoteFields& f) {
    QString body = u"　部下です。"_qs + CR + CR;
    if (f.kind0Selected)
        body += contactLine(f, f.kind0Caption);
    if (f.kind1Selected)
        body += contactLine(f, f.kind1Caption);
    body += requestLine(f.request0State, f.request0Caption);
    body += requestLine(f.request1State, f.request1Caption);
    body += requestLine(f.request2State, f.request2Caption);
    body += u"とのことです。"_qs + CR + CR;
    if (!f.remarks.isEmpty())
        body += u"(備考) "_qs + f.remarks + CR;
    return body;
}
