#pragma once

#include <QString>

// The field values of one reception note, read from the window when the send button is pressed.
// Captions travel with the values so the mail repeats exactly what the window shows.
struct NoteFields {
    bool kind0Selected = false;
    QString kind0Caption;
    bool kind1Selected = false;
    QString kind1Caption;
    QString stamp;
    QString affiliation;
    QString callerName;
    // Check states: 0 unchecked, 1 checked, 2 grey.
    qint16 request0State = 0;
    qint16 request1State = 0;
    qint16 request2State = 0;
    QString request0Caption;
    QString request1Caption;
    QString request2Caption;
    QString remarks;
};
